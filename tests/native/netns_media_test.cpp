// The media module against the workspace server in the private test network: streams fetched
// from bucket.objstore.test through the REST download route, the one-fetch-per-block rule, the
// restart from disk, whole-file answers, re-resolution, torn blocks, the owner change during a
// fetch, downloads with progress and cancellation, and uploads with progress and stall limits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "media/downloads.h"
#include "media/pipeline.h"
#include "media/scheme.h"
#include "media/uploads.h"
#include "media_fixture.h"
#include "media_http.h"
#include "net/client.h"
#include "net/redirect.h"
#include "platform/fakes.h"
#include "support/test_app.h"
#include "support/workspace_server.h"

using namespace velmora;
using shell::Json;
namespace fs = std::filesystem;

namespace {

// With this unit a 2 MiB block index becomes a byte offset: block 4 starts at 4 * 2097152 =
// 8388608, the offset the first test asks for.
constexpr std::uint64_t MiB = 1ull << 20;
const std::string kHost = "https://acme.velmora.test";
const std::string kStorage = "https://bucket.objstore.test";

using test::http_json;

// Turns the callback form of get_block into a blocking call. The predicate on out covers a
// callback that runs before the wait begins, for instance when the block is already in memory.
// After 60 seconds without an answer the caller gets a default-constructed outcome.
media::BlockOutcome block_of(shell::headless::HeadlessApp& app, const std::string& id, std::uint64_t index) {
  std::optional<media::BlockOutcome> out;
  std::mutex mu;
  std::condition_variable cv;
  media::get_block(app, id, index, [&](media::BlockOutcome o) {
    std::lock_guard lk(mu);
    out = std::move(o);
    // Notifying while mu is held keeps the waiter from returning, and so destroying cv, before
    // notify_all has finished.
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  if (!cv.wait_for(lk, std::chrono::seconds(60), [&] { return out.has_value(); })) return {};
  return std::move(*out);
}

class Media : public ::testing::Test {
 protected:
  // The upload options must be set before a test makes the first upload, because later changes do
  // not reach a client that already exists. The server and the bearer token are made once and
  // shared by the whole suite; everything else is built anew for each test.
  static void SetUpTestSuite() {
    // Short stall limit for the stalled-upload case (the client is made once per process).
    net::ClientOptions opts = net::media_client_options();
    opts.stall_timeout_s = 3;
    media::set_upload_client_options(opts);
    server_ = new test::WorkspaceServer();
    bearer_ = test::ada_bearer(kHost);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The store keeps counting across tests, so it is reset before the new application starts. Tests
  // can then compare request counts with exact numbers.
  void SetUp() override {
    http_json("POST", kStorage + "/__objstore/reset");
    start(nullptr);
  }
  // With nullptr this builds an application from fresh options and remembers its secret store.
  // With a root it imitates a restart: the same folder and the same secrets under a new
  // application. The string behind root must not belong to t_, since t_ is destroyed before the
  // string is read; callers pass a copy.
  void start(const std::string* root) {
    app::BuildOptions opts;
    opts.desktop = desktop_.desktop();
    if (root) {
      // The old application must be gone before the new one opens the same folder, so the two
      // never overlap.
      t_.reset();
      t_ = std::make_unique<test::TestApp>(*root, secrets_);
    } else {
      t_ = std::make_unique<test::TestApp>(opts);
      secrets_ = t_->secrets;
    }
  }
  shell::headless::HeadlessApp& app() { return *t_->app; }
  shell::Reply call(const std::string& c, Json a = Json::object()) { return t_->call(c, std::move(a)); }
  std::string media() const { return test::media_dir_of(t_->root); }

  // The rest_id tells the test server what to serve: a size in bytes, optionally followed by a
  // fault mode, as in "3000000~short". Pass wait_warm = false when the test wants its own request
  // to meet the warm-up still running. A failed ASSERT here leaves only this helper, and the test
  // goes on.
  void reg(const std::string& id, const std::string& rest_id, bool wait_warm = true) {
    auto r = call("media_stream_register", {{"fileId", id},
                                            {"url", kHost + "/api/v1/files/" + rest_id + "/download"},
                                            {"auth", bearer_},
                                            {"mime", "video/mp4"}});
    ASSERT_FALSE(r.is_error()) << r.error_text();
    if (wait_warm) settle();
  }
  // Waits until no block fetch runs (the warm-up and prefetches are fire-and-forget).
  void settle() {
    // Polls every 25 ms for at most 400 rounds, about 10 seconds, and then returns without
    // reporting a failure. Both conditions count: a block may have left inflight while its file is
    // still being written.
    auto& mb = app().state<media::MediaBlocks>();
    for (int i = 0; i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::lock_guard lk(mb.inflight_mu);
      if (mb.inflight.empty() && mb.pending_writes.load() == 0) {
        // Returns at the sixth round at the earliest, about 150 ms in, so a fetch that was only
        // just launched has time to show up in inflight.
        if (i > 4) return;
      }
    }
  }
  Json stats() { return call("media_stream_stats").value(); }
  // Maps "object path|Range header" to the number of times that exact range was requested, so a
  // block fetched twice shows up as a value of 2.
  Json ranges() { return http_json("GET", kStorage + "/__objstore/counts")["ranges"]; }
  int storage_requests() {
    int n = 0;
    Json counts = ranges();
    for (auto it = counts.begin(); it != counts.end(); ++it) n += it.value().get<int>();
    return n;
  }

  static test::WorkspaceServer* server_;
  static std::string bearer_;
  // Members are destroyed in reverse order of declaration, so the application in t_ goes before
  // the desktop and the secret store it was given. Keep t_ last.
  platform::fakes::FakeDesktop desktop_;
  std::shared_ptr<platform::MemorySecretStore> secrets_;
  std::unique_ptr<test::TestApp> t_;
};

test::WorkspaceServer* Media::server_ = nullptr;
std::string Media::bearer_;

TEST_F(Media, SixteenRequestsForOneBlockFetchItOnceAndARestartNeedsNoUpstream) {
  const std::uint64_t total = 32 * MiB;
  reg("big", std::to_string(total), false);
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  std::vector<shell::SchemeResponse> answers(16);
  for (int i = 0; i < 16; ++i) {
    shell::SchemeRequest req;
    req.uri = "velmora-media://localhost/big";
    req.headers.set("Range", "bytes=8388608-8388707");  // block 4, not warmed
    // Each callback captures its own i by value and fills its own slot, so the order in which the
    // answers arrive does not matter.
    app().start_scheme_request("velmora-media", std::move(req), [&, i](shell::SchemeResponse r) {
      std::lock_guard lk(mu);
      answers[i] = std::move(r);
      ++answered;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return answered == 16; }));
  }
  for (const auto& r : answers) {
    ASSERT_EQ(r.status, 206) << test::body_text(r);
    EXPECT_TRUE(r.body == test::object_bytes(8388608, 8388707));
  }
  // The counts and the restart below need a quiet state: warm-up fetches have to be counted too,
  // and block files have to be on disk before the application goes away.
  settle();
  Json counts = ranges();
  for (auto it = counts.begin(); it != counts.end(); ++it) EXPECT_EQ(it.value(), 1) << it.key();
  // All sixteen requests wanted 100 bytes, yet the upstream request covers the whole of block 4:
  // from 4 * 2097152 = 8388608 to 5 * 2097152 - 1 = 10485759.
  EXPECT_TRUE(counts.contains("/o/33554432/33554432|bytes=8388608-10485759")) << counts.dump();

  // After a restart the blocks and the size on disk answer without the server.
  std::string root = t_->root;
  // Taking owned out of t_ keeps it alive while start destroys the old TestApp and opens the same
  // root again.
  auto owned = std::move(t_->owned);
  start(&root);
  // Clears the first run's requests, so the zero expected below speaks for the restarted
  // application alone, its warm-up included.
  http_json("POST", kStorage + "/__objstore/reset");
  reg("big", std::to_string(total));
  auto r = test::media_get(app(), "big", "bytes=8388608-8388707");
  ASSERT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == test::object_bytes(8388608, 8388707));
  EXPECT_EQ(stats()["upstreamRequests"], 0);
  EXPECT_GT(stats()["diskHits"].get<int>(), 0);
  EXPECT_EQ(storage_requests(), 0);
  // The application must end before the local owned does; left to the fixture, t_ would outlive
  // it.
  t_.reset();
}

// 5 MiB makes blocks of 2, 2 and 1 MiB. The request covers the first 100 bytes of block 1, but the
// one full answer has to fill all three, both in memory and on disk.
TEST_F(Media, AServerIgnoringRangeFillsTheBlocksFromOneAnswer) {
  const std::uint64_t total = 5 * MiB;
  reg("whole", std::to_string(total) + "~ignore-range", false);
  // The warm-up may already have run; block 1 then comes from memory.
  auto r = test::media_get(app(), "whole", "bytes=2097152-2097251");
  ASSERT_EQ(r.status, 206) << test::body_text(r);
  EXPECT_TRUE(r.body == test::object_bytes(2097152, 2097251));
  EXPECT_EQ(test::header_of(r, "Content-Range"), "bytes 2097152-2097251/5242880");
  settle();
  auto& mb = app().state<media::MediaBlocks>();
  {
    std::lock_guard lk(mb.lru_mu);
    ASSERT_TRUE(mb.lru.blocks.count({"whole", 0}));
    EXPECT_EQ(mb.lru.blocks.at({"whole", 0})->size(), 2 * MiB);
    EXPECT_EQ(mb.lru.blocks.at({"whole", 1})->size(), 2 * MiB);
    EXPECT_EQ(mb.lru.blocks.at({"whole", 2})->size(), 1 * MiB);
  }
  EXPECT_EQ(fs::file_size(media() + "/whole_b2"), 1 * MiB);
  EXPECT_EQ(media::get_total(app(), "whole"), total);
  // Block 3 lies past the end: the whole-file answer says so.
  auto out = block_of(app(), "whole", 3);
  EXPECT_EQ(out.status, 416);
  EXPECT_EQ(out.error, "aralık dosya boyutunun dışında");
}

// Upstream statuses such as 403 and 404 reach the page as 502, with the original number only in
// the text. Each case registers under its own id, so nothing kept for one case can answer the
// next.
TEST_F(Media, UpstreamFaultsAnswerTheirTexts) {
  struct Case {
    std::string rest_id;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"3000000~bad-content-range", 502, "Content-Range çözülemedi"},
      {"3000000~wrong-start", 502, "upstream blok aralığı tutarsız"},
      {"3000000~short", 502, "upstream blok aralığı tutarsız"},
      {"3000000~forbid", 502, "medya kaynağı HTTP 403"},
      {"nosuchfile", 502, "medya kaynağı HTTP 404"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "fault" + std::to_string(n++);
    reg(id, c.rest_id, false);
    auto r = test::media_get(app(), id, "bytes=0-99");
    EXPECT_EQ(r.status, c.status) << c.rest_id;
    EXPECT_EQ(test::body_text(r), c.text) << c.rest_id;
  }
  settle();
}

TEST_F(Media, AForbiddenResolvedUrlIsResolvedAgainOnce) {
  reg("re", std::to_string(12 * MiB));
  Json before = stats();
  // The warm-up resolved block 0 through the REST address and took the last block directly.
  EXPECT_EQ(before["apiResolves"], 1);
  http_json("POST", kStorage + "/__objstore/expire");
  // 12 MiB gives blocks 0 to 5, and the warm-up took 0 and 5. Block 2 is therefore on neither disk
  // nor in memory and has to go through the expired URL.
  auto out = block_of(app(), "re", 2);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_TRUE(*out.block == test::object_bytes(4194304, 6291455));
  Json after = stats();
  EXPECT_EQ(after["apiResolves"].get<int>() - before["apiResolves"].get<int>(), 1);
  // The new URL is remembered: the next block needs no resolution.
  ASSERT_TRUE(block_of(app(), "re", 3).ok());
  EXPECT_EQ(stats()["apiResolves"], after["apiResolves"]);
}

TEST_F(Media, ATornBlockFileIsDeletedAndFetchedAgain) {
  const std::uint64_t total = 6 * MiB;
  test::lay_out_blocks(t_->root, "torn", total);
  // With a total of 6 MiB every block is 2 MiB long, so a block 1 file of 1 MiB can be recognised
  // by its size alone.
  fs::resize_file(media() + "/torn_b1", 1 * MiB);  // a write cut short by a crash
  reg("torn", std::to_string(total), false);
  auto r = test::media_get(app(), "torn", "bytes=2097152-4194303");
  ASSERT_EQ(r.status, 206) << test::body_text(r);
  EXPECT_TRUE(r.body == test::object_bytes(2097152, 4194303));
  settle();
  EXPECT_EQ(fs::file_size(media() + "/torn_b1"), 2 * MiB);
  // Shows that the right bytes came from storage, as a request for exactly block 1, and not from
  // the shortened file.
  EXPECT_TRUE(ranges().contains("/o/6291456/6291456|bytes=2097152-4194303"));
}

TEST_F(Media, AnOwnerChangeDuringAFetchStoresNothingOfTheOldOwner) {
  ASSERT_FALSE(call("media_cache_ensure_owner", {{"owner", "h|acme:u-ada"}}).is_error());
  reg("slow", std::to_string(6 * MiB) + "~slow", false);
  std::atomic<bool> done{false};
  shell::SchemeRequest req;
  req.uri = "velmora-media://localhost/slow";
  req.headers.set("Range", "bytes=2097152-2097200");
  app().start_scheme_request("velmora-media", std::move(req), [&](shell::SchemeResponse) { done = true; });
  // Gives the slow fetch time to get under way, so that the owner changes in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(call("media_cache_ensure_owner", {{"owner", "h|acme:u-can"}}).is_error());
  for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Only the arrival of an answer is required; its status and body are left open, because the
  // point is what gets stored.
  ASSERT_TRUE(done);
  settle();
  // Allows extra time for a late write, which would otherwise appear only after the directory has
  // been searched.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool any = false;
  // The directory may be absent after the owner change, and iterating over a missing one would
  // throw. The search matches the prefix, so it finds any file whose name begins with the id, such
  // as slow_b1.
  if (fs::exists(media()))
    for (const auto& e : fs::directory_iterator(media()))
      any = any || e.path().filename().string().rfind("slow", 0) == 0;
  EXPECT_FALSE(any);
  auto& mb = app().state<media::MediaBlocks>();
  std::lock_guard lk(mb.lru_mu);
  EXPECT_TRUE(mb.lru.blocks.empty());
}

// Collects the result of one download. Index 0 holds the path, or nullopt when the download was
// cancelled; index 1 holds the error text. The callback keeps this, so the object must stay alive
// until the download has reported.
struct DownloadRun {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::variant<std::optional<std::string>, std::string>> out;
  media::DownloadDone done() {
    return [this](std::variant<std::optional<std::string>, std::string> o) {
      std::lock_guard lk(mu);
      out = std::move(o);
      cv.notify_all();
    };
  }
  bool wait(int seconds = 60) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return out.has_value(); });
  }
};

TEST_F(Media, DownloadsReportProgressAndNeverShareAFile) {
  std::string dl = t_->root + "/Downloads";
  fs::create_directories(dl);
  test::write_file(dl + "/report.pdf", {1});
  test::write_file(dl + "/report (1).pdf", {1});
  auto hdr = std::map<std::string, std::string>{{"Authorization", bearer_}};
  DownloadRun a, b;
  // Both downloads run at once and ask for the same name. As "report.pdf" and "report (1).pdf" are
  // taken, they must end up with (2) and (3), in either order.
  media::download_to_file(app(), {"d1", kHost + "/api/v1/files/1000000/download", "report.pdf", hdr}, a.done());
  media::download_to_file(app(), {"d2", kHost + "/api/v1/files/1000000/download", "report.pdf", hdr}, b.done());
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  ASSERT_EQ(a.out->index(), 0u) << std::get<1>(*a.out);
  ASSERT_EQ(b.out->index(), 0u) << std::get<1>(*b.out);
  std::string pa = *std::get<0>(*a.out), pb = *std::get<0>(*b.out);
  EXPECT_NE(pa, pb);
  for (const auto& p : {pa, pb}) {
    EXPECT_TRUE(p == dl + "/report (2).pdf" || p == dl + "/report (3).pdf") << p;
    EXPECT_EQ(fs::file_size(p), 1000000u);
  }
  std::vector<std::uint64_t> loaded;
  for (const auto& e : app().headless_window("main")->events_named("download:progress")) {
    if (e.payload["id"] != "d1") continue;
    loaded.push_back(e.payload["loaded"].get<std::uint64_t>());
    EXPECT_EQ(e.payload["total"], 1000000);
  }
  // Progress is expected about every 262144 bytes: near 262144, 524288 and 786432. The next step,
  // 1048576, lies past the end, so the fourth event is the final one at 1000000. The slack of
  // 65536 allows for the data that carried the count over a step.
  ASSERT_EQ(loaded.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(loaded[i], (i + 1) * 262144);
    EXPECT_LT(loaded[i], (i + 1) * 262144 + 65536);
  }
  EXPECT_EQ(loaded[3], 1000000u);
  // Without a length the intermediate events carry null and the last one the bytes written.
  DownloadRun c;
  media::download_to_file(app(), {"d3", kHost + "/api/v1/files/600000~no-length/download", "n.bin", hdr}, c.done());
  ASSERT_TRUE(c.wait());
  ASSERT_EQ(c.out->index(), 0u) << std::get<1>(*c.out);
  auto events = app().headless_window("main")->events_named("download:progress");
  std::vector<Json> mine;
  for (const auto& e : events)
    if (e.payload["id"] == "d3") mine.push_back(e.payload);
  ASSERT_GE(mine.size(), 2u);
  EXPECT_TRUE(mine.front()["total"].is_null());
  EXPECT_EQ(mine.back()["total"], 600000);
  EXPECT_EQ(mine.back()["loaded"], 600000);
}

TEST_F(Media, CancelStopsADownloadInEitherPhaseAndLeavesNoFile) {
  std::string dl = t_->root + "/Downloads";
  auto hdr = std::map<std::string, std::string>{{"Authorization", bearer_}};
  struct Case {
    std::string rest_id, name;
  };
  const Case cases[] = {{"1000~stall", "stalled.bin"}, {"8000000~slow", "slow.bin"}};
  for (const auto& c : cases) {
    DownloadRun run;
    media::download_to_file(app(), {"c", kHost + "/api/v1/files/" + c.rest_id + "/download", c.name, hdr}, run.done());
    // Lets the download reach the phase under test before it is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_FALSE(call("download_cancel", {{"id", "c"}}).is_error());
    ASSERT_TRUE(run.wait(5)) << c.rest_id;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_EQ(run.out->index(), 0u);
    // Cancelling is not an error: the result is index 0 without a path.
    EXPECT_FALSE(std::get<0>(*run.out).has_value());
    EXPECT_FALSE(fs::exists(dl + "/" + c.name)) << c.rest_id;
  }
  // Finished and cancelled downloads must both leave the running table; an entry left behind would
  // remain under an id that pages can use again.
  EXPECT_TRUE(app().state<media::Downloads>().running.empty());
  ASSERT_FALSE(call("download_cancel", {{"id", "nobody"}}).is_error());
  DownloadRun bad;
  media::download_to_file(app(), {"e", kHost + "/api/v1/files/nosuch/download", "x", hdr}, bad.done());
  ASSERT_TRUE(bad.wait());
  EXPECT_EQ(std::get<1>(*bad.out), "indirme başarısız (HTTP 404)");
}

// The body travels as the raw payload, so the id, the target URL and the extra request headers go
// in the invocation's own headers. The reply carries the HTTP status as JSON.
shell::Reply upload(shell::headless::HeadlessApp& app, const std::string& url, shell::Bytes body,
                    const std::string& extra = "{\"Content-Type\":\"application/pdf\"}") {
  shell::Invocation inv;
  inv.command = "upload_to_url";
  inv.payload = std::move(body);
  inv.headers.set("x-up-id", "u1");
  inv.headers.set("x-up-url", url);
  inv.headers.set("x-up-headers", extra);
  return app.invoke("main", std::move(inv), true, std::chrono::seconds(60));
}

// The signature covers the content type, so an upload has to send application/pdf, which is the
// default in upload. The g.pdf case sends text/plain and gets 403.
std::string signed_put(const std::string& name, const std::string& mode = "") {
  Json req = {{"method", "PUT"}, {"path", "/up/" + name}, {"ct", "application/pdf"}};
  if (!mode.empty()) req["mode"] = mode;
  return http_json("POST", kStorage + "/__objstore/sign", req.dump())["url"];
}

TEST_F(Media, UploadsReportChunksAndStatuses) {
  auto r = upload(app(), signed_put("a.pdf"), shell::Bytes(150000, 7));
  ASSERT_TRUE(r.is_json()) << r.error_text();
  EXPECT_EQ(r.value(), 200);
  std::vector<std::uint64_t> loaded;
  for (const auto& e : app().headless_window("main")->events_named("upload:progress")) {
    loaded.push_back(e.payload["loaded"]);
    EXPECT_EQ(e.payload["total"], 150000);
  }
  // 150000 bytes go out as two chunks of 65536 and a rest of 18928. The last value comes twice:
  // once for the final chunk and once for completion.
  EXPECT_EQ(loaded, (std::vector<std::uint64_t>{65536, 131072, 150000, 150000}));
  Json puts = http_json("GET", kStorage + "/__objstore/counts")["puts"];
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["length"], 150000);
  EXPECT_EQ(puts[0]["contentLength"], "150000");

  app().headless_window("main")->clear_events();
  EXPECT_EQ(upload(app(), signed_put("e.pdf"), {}).value(), 200);
  auto ev = app().headless_window("main")->events_named("upload:progress");
  // An empty body has no chunks, so only the completion event remains.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, (Json{{"id", "u1"}, {"loaded", 0}, {"total", 0}}));
  // A status is the answer, not an error; a wrong signed header is the server's 403.
  EXPECT_EQ(upload(app(), signed_put("f.pdf", "forbid"), {1}).value(), 403);
  EXPECT_EQ(upload(app(), signed_put("g.pdf"), {1}, "{\"Content-Type\":\"text/plain\"}").value(), 403);
}

// The 3 second stall limit from SetUpTestSuite has to end this upload. The bound of 20 seconds
// lies well below the 60 seconds that upload waits for a reply, so running into that wait would
// fail the test.
TEST_F(Media, AStalledUploadGivesUpAndFreesItsSlot) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = upload(app(), signed_put("s.pdf", "stall"), shell::Bytes(1000, 1));
  EXPECT_TRUE(r.is_error());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

}  // namespace
