// The media module without a server: range and content-range rules, block assembly and the
// memory budget, the scheme's answers from block files on disk, registration, the media file
// cache with its cap and owner, names and reveal of downloads, and the upload argument checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "media/blockcache.h"
#include "media/downloads.h"
#include "media/mediacache.h"
#include "media/scheme.h"
#include "media/uploads.h"
#include "media_fixture.h"
#include "platform/fakes.h"
#include "support/test_app.h"

using namespace velmora;
using namespace velmora::media;
using shell::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1ull << 20;
// Lies under the base domain velmora.test, so registration accepts it. The scheme tests find all
// their blocks on disk and never fetch from it.
const std::string kUrl = "https://acme.velmora.test/api/v1/files/x/download";

// One complete app with its own root directory and a fake desktop. Each test builds its own, so
// cache files, registrations and counters start fresh.
struct MediaApp {
  // Declared before t because members are destroyed in reverse order: the app built on this
  // desktop goes first, the desktop after it.
  platform::fakes::FakeDesktop desktop;
  std::unique_ptr<test::TestApp> t;
  MediaApp() {
    app::BuildOptions opts;
    opts.desktop = desktop.desktop();
    t = std::make_unique<test::TestApp>(opts);
  }
  shell::headless::HeadlessApp& app() { return *t->app; }
  std::string media() const { return test::media_dir_of(t->root); }
  shell::Reply call(const std::string& cmd, Json args = Json::object()) { return t->call(cmd, std::move(args)); }
  // Sends the body as raw bytes with the arguments in headers, where call() sends JSON arguments.
  // An empty map leaves the headers out, which the missing-header checks rely on.
  shell::Reply raw(const std::string& cmd, shell::Bytes body, std::map<std::string, std::string> headers) {
    shell::Invocation inv;
    inv.command = cmd;
    inv.payload = std::move(body);
    for (auto& [k, v] : headers) inv.headers.set(k, v);
    return app().invoke("main", std::move(inv));
  }
  // The ASSERT returns from this helper only. After a failed registration the calling test is
  // marked as failed but runs on.
  void reg(const std::string& id, const std::string& mime = "video/mp4") {
    auto r = call("media_stream_register", {{"fileId", id}, {"url", kUrl}, {"auth", "Bearer t"}, {"mime", mime}});
    ASSERT_FALSE(r.is_error()) << r.error_text();
  }
};

// st starts zeroed, so a path that does not exist gives mode 0 and fails the comparison with 0600
// or 0700.
mode_t mode_of(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Makes a file of the given length without writing data: ftruncate sets the size and the content
// reads as zeros. The times are set last because creating and resizing the file would overwrite
// them. Both access and modification time get mtime.
void sparse(const std::string& path, std::uint64_t size, time_t mtime) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
  ::utimes(path.c_str(), tv);
}

}  // namespace

// A header that can't be used never gives an error, it falls back to the whole file from 0. That
// covers a suffix range such as bytes=-500, another unit, a unit in capitals, and a start too
// large for 64 bits. A bad end only leaves the range open, so 5-abc starts at 5. Of several ranges
// the first one counts.
TEST(MediaRanges, ParseRange) {
  struct Case {
    std::optional<std::string> header;
    RangeSpec want;
  };
  const Case cases[] = {
      {std::nullopt, {0, std::nullopt}},
      {"bytes=0-99", {0, 99}},
      {"  bytes= 5 - 9 , 20-30", {5, 9}},
      {"bytes=0-", {0, std::nullopt}},
      {"bytes=5-abc", {5, std::nullopt}},
      {"bytes=-500", {0, std::nullopt}},
      {"bytes=+7-+8", {7, 8}},
      {"Bytes=1-2", {0, std::nullopt}},
      {"items=0-9", {0, std::nullopt}},
      {"bytes=12", {0, std::nullopt}},
      {"bytes=99999999999999999999-", {0, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.header), c.want) << c.header.value_or("<none>");
}

// Stricter than the request header: first, last and total must all be numbers, so a star in either
// place gives nothing. The unit is case-sensitive, while extra spaces around the value or after
// the unit are accepted.
TEST(MediaRanges, ParseContentRange) {
  struct Case {
    const char* text;
    std::optional<ContentRange> want;
  };
  const Case cases[] = {
      {"bytes 0-99/1000", ContentRange{0, 99, 1000}},
      {" bytes 2097152-4194303/10485760 ", ContentRange{2097152, 4194303, 10485760}},
      {"bytes */1234", std::nullopt},
      {"bytes 0-99/*", std::nullopt},
      {"Bytes 0-99/1000", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"bytes  0-99/1000", ContentRange{0, 99, 1000}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.text), c.want) << c.text;
}

// The first argument of assemble is the index of the first block passed in, while start and end
// are offsets in the file, both inclusive.
TEST(MediaBlocks, AssembleCoversOnlyWhatTheBlocksHold) {
  // Fills a block with the bytes that belong at its place in the file, so data taken from a wrong
  // offset shows up in the comparison.
  auto block = [](std::uint64_t start, std::uint64_t len) {
    return std::make_shared<const std::vector<std::uint8_t>>(test::object_bytes(start, start + len - 1));
  };
  const std::uint64_t B = kBlockSize;
  struct Case {
    const char* name;
    std::uint64_t first;
    std::vector<Block> blocks;
    std::uint64_t start, end;
    bool ok;
  };
  // B - 5 to B + 5 is 11 bytes, five from the end of block 0 and six from block 1. A block of 100
  // bytes at B reaches B + 99, so B + 100 fails. When block 0 holds only 100 bytes, offsets 100 to
  // B - 1 are missing, and the result must be nothing rather than bytes joined across the gap.
  const Case cases[] = {
      {"inside one block", 0, {block(0, B)}, 10, 99, true},
      {"across two blocks", 0, {block(0, B), block(B, B)}, B - 5, B + 5, true},
      {"the short last block", 1, {block(B, 100)}, B, B + 99, true},
      {"past a short last block", 1, {block(B, 100)}, B, B + 100, false},
      {"a short block before the end", 0, {block(0, 100), block(B, B)}, 50, B + 1, false},
      {"end before start", 0, {block(0, B)}, 100, 50, false},
      {"start before the first block", 1, {block(B, B)}, 10, B + 1, false},
  };
  for (const auto& c : cases) {
    auto out = assemble(c.first, c.blocks, c.start, c.end);
    ASSERT_EQ(out.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*out, test::object_bytes(c.start, c.end)) << c.name;
    }
  }
}

// A block larger than the whole budget is still kept while it is the newest, so the read that just
// loaded it can use it. The next put evicts it, even though that block has a single byte, and
// used_bytes falls from 70 MiB to 1.
TEST(MediaBlocks, MemoryBudgetKeepsTheNewestBlockEvenWhenItAloneIsTooLarge) {
  BlockLru lru;
  auto big = std::make_shared<const std::vector<std::uint8_t>>(70 * MiB);
  lru.put({"a", 0}, big);
  EXPECT_EQ(lru.blocks.size(), 1u);
  EXPECT_EQ(lru.used_bytes, 70 * MiB);
  lru.put({"a", 1}, std::make_shared<const std::vector<std::uint8_t>>(1));
  EXPECT_FALSE(lru.get({"a", 0}));
  EXPECT_EQ(lru.used_bytes, 1u);
  // Recency, not insertion, decides what goes first.
  BlockLru small;
  // With one-byte blocks this leaves room for three. Reading block 0 makes it the most recent, so
  // adding block 3 pushes out block 1, the oldest by use.
  small.max_bytes = 3;
  for (std::uint64_t i = 0; i < 3; ++i) small.put({"f", i}, std::make_shared<const std::vector<std::uint8_t>>(1));
  ASSERT_TRUE(small.get({"f", 0}));
  small.put({"f", 3}, std::make_shared<const std::vector<std::uint8_t>>(1));
  EXPECT_TRUE(small.get({"f", 0}));
  EXPECT_FALSE(small.get({"f", 1}));
  // The recency list and the map must name the same blocks. A get or an eviction that left a stale
  // entry behind would make the lengths differ.
  EXPECT_EQ(small.order.size(), small.blocks.size());
}

// The fixture writes five 2 MiB block files and the total 10485760, as a finished download leaves
// them. With all of that on disk, each answer can be given without a server.
TEST(MediaScheme, AnswersRangesFromBlockFilesOnDisk) {
  MediaApp m;
  const std::uint64_t total = 10 * MiB;
  test::lay_out_blocks(m.t->root, "vid", total);
  m.reg("vid");
  struct Case {
    std::optional<std::string> range;
    std::string path = "vid";
    int status;
    std::optional<std::string> content_range;
    std::uint64_t start = 0, length = 0;
  };
  // One answer carries at most 4 MiB when the end is open: from 5 it runs to 5 + 4194304 - 1 =
  // 4194308, and from 9000000 the file ends first. A request without a range gets a 206 too,
  // because it receives only part of the file. 2097100-2097251 crosses a block edge, taking 52
  // bytes from block 0 and 100 from block 1. A query string or an extra leading slash does not
  // change the id.
  const Case cases[] = {
      {std::nullopt, "vid", 206, "bytes 0-4194303/10485760", 0, 4 * MiB},
      {"bytes=0-", "vid", 206, "bytes 0-4194303/10485760", 0, 4 * MiB},
      {"bytes=0-99", "vid", 206, "bytes 0-99/10485760", 0, 100},
      {"bytes=2097100-2097251", "vid", 206, "bytes 2097100-2097251/10485760", 2097100, 152},
      {"bytes=9000000-", "vid", 206, "bytes 9000000-10485759/10485760", 9000000, total - 9000000},
      {"items=0-9", "vid", 206, "bytes 0-4194303/10485760", 0, 4 * MiB},
      {"bytes=-500", "vid", 206, "bytes 0-4194303/10485760", 0, 4 * MiB},
      {"bytes=5-abc", "vid", 206, "bytes 5-4194308/10485760", 5, 4 * MiB},
      {"bytes=0-99", "vid?t=1", 206, "bytes 0-99/10485760", 0, 100},
      {"bytes=0-99", "/vid", 206, "bytes 0-99/10485760", 0, 100},
  };
  for (const auto& c : cases) {
    auto r = test::media_get(m.app(), c.path, c.range);
    SCOPED_TRACE(c.range.value_or("<none>") + " " + c.path);
    ASSERT_EQ(r.status, c.status) << test::body_text(r);
    EXPECT_EQ(test::header_of(r, "Content-Range"), c.content_range);
    ASSERT_EQ(r.body.size(), c.length);
    // Each generated byte mixes all the bytes of its offset. Offset 2097152, the start of block 1,
    // gives 0x20 where offset 0 gives 0, so swapped blocks can't pass.
    EXPECT_TRUE(r.body == test::object_bytes(c.start, c.start + c.length - 1));
    std::vector<std::string> names;
    for (const auto& [n, _] : r.header_lines) names.push_back(n);
    // Compares the whole list in order, so an additional, missing or moved header fails.
    EXPECT_EQ(names, (std::vector<std::string>{"Access-Control-Allow-Origin", "Accept-Ranges", "Content-Type",
                                               "Content-Length", "Content-Range"}));
    EXPECT_EQ(test::header_of(r, "Content-Length"), std::to_string(c.length));
    EXPECT_EQ(test::header_of(r, "Content-Type"), "video/mp4");
  }
  Json stats = m.call("media_stream_stats").value();
  // Zero upstream requests and zero resolves, together with disk hits above zero, show that the
  // bytes came from the block files.
  EXPECT_EQ(stats["upstreamRequests"], 0);
  EXPECT_EQ(stats["apiResolves"], 0);
  EXPECT_GT(stats["diskHits"].get<int>(), 0);
}

TEST(MediaScheme, ErrorAnswersCarryOnlyTheOriginHeader) {
  MediaApp m;
  test::lay_out_blocks(m.t->root, "vid", 10 * MiB);
  // With a total of 0 no block file is written, only the metadata holding "0".
  test::lay_out_blocks(m.t->root, "empty", 0);
  test::lay_out_blocks(m.t->root, "badmime", 100);
  m.reg("vid");
  m.reg("empty");
  // Registration takes the type as it is. The line break is refused later, when the answer's
  // headers are built, so the request ends in a 502 and no second header gets out.
  m.reg("badmime", "video/mp4\r\nX-Injected: 1");
  struct Case {
    std::string path;
    std::optional<std::string> range;
    int status;
    std::string text;
  };
  // 100-50 starts inside the file, so it passes the size check and fails only in assembly, hence
  // 502 and not 416. 10485760 is the first offset past the end, the last valid one being 10485759.
  // In the empty file even the default start 0 is already outside.
  const Case cases[] = {
      {"nobody", std::nullopt, 404, "kayıtsız medya"},
      {"vid", "bytes=100-50", 502, "blok montajı başarısız"},
      {"vid", "bytes=10485760-", 416, "aralık dosya boyutunun dışında"},
      {"empty", std::nullopt, 416, "aralık dosya boyutunun dışında"},
      {"badmime", std::nullopt, 502, "invalid HTTP header value for \"Content-Type\": it contains CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    auto r = test::media_get(m.app(), c.path, c.range);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(test::body_text(r), c.text);
    EXPECT_TRUE(r.mime.empty());
    ASSERT_EQ(r.header_lines.size(), 1u);
    EXPECT_EQ(r.header_lines[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
  }
}

// A 200 needs both no Range header and a file that fits into one answer. Four MiB is exactly that
// limit, so this is the largest file that still gets a 200.
TEST(MediaScheme, WholeSmallFileIsA200AndAnEmptyMimeIsOctetStream) {
  MediaApp m;
  test::lay_out_blocks(m.t->root, "four", 4 * MiB);
  m.reg("four", "");
  auto r = test::media_get(m.app(), "four");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 4 * MiB);
  EXPECT_FALSE(test::header_of(r, "Content-Range"));
  EXPECT_EQ(test::header_of(r, "Content-Type"), "application/octet-stream");
  // A Range header makes it a 206 even when it names the whole file.
  EXPECT_EQ(test::media_get(m.app(), "four", "bytes=0-").status, 206);
}

// Both an http URL on a permitted host and an https URL on a foreign host are out of scope.
TEST(MediaScheme, RegistrationRulesAndTheThirtyTwoEntryRule) {
  MediaApp m;
  struct Case {
    std::string id, url, error;
  };
  const Case cases[] = {
      {"", kUrl, "geçersiz fileId"},
      {"a/b", kUrl, "geçersiz fileId"},
      {"ok", "not a url", "geçersiz URL: "},
      {"ok", "http://acme.velmora.test/x", "URL kapsam dışı: http://acme.velmora.test/x"},
      {"ok", "https://evil.test/x", "URL kapsam dışı: https://evil.test/x"},
  };
  for (const auto& c : cases) {
    auto r = m.call("media_stream_register", {{"fileId", c.id}, {"url", c.url}, {"auth", ""}, {"mime", ""}});
    ASSERT_TRUE(r.is_error()) << c.id << " " << c.url;
    // rfind with position 0 tests for a prefix. The invalid-URL message goes on with the parser's
    // own text, which the table leaves open.
    EXPECT_EQ(r.error_text().rfind(c.error, 0), 0u) << r.error_text();
  }
  for (int i = 0; i < 32; ++i) m.reg("f" + std::to_string(i));
  EXPECT_EQ(m.app().state<MediaStreams>().streams.size(), 32u);
  // The 33rd id does not push out a single old entry: the registry is emptied and then holds only
  // the new one. A stream registered earlier has to be registered again after this.
  m.reg("f32");
  auto& streams = m.app().state<MediaStreams>();
  // The mutex is taken for reading the map directly, and only after the last register call has
  // returned.
  std::lock_guard lk(streams.mu);
  EXPECT_EQ(streams.streams.size(), 1u);
  EXPECT_TRUE(streams.streams.count("f32"));
}

TEST(MediaCache, CommandsKeepFilesPrivateAndWholeAndRefuseBadInput) {
  MediaApp m;
  // A file that was never stored is no error, the answer is simply empty.
  EXPECT_TRUE(m.call("media_cache_get", {{"fileId", "never"}}).data().empty());
  for (const char* bad : {"../x", "", "a b"})
    EXPECT_EQ(m.call("media_cache_get", {{"fileId", bad}}).error_text(), "geçersiz fileId") << bad;
  EXPECT_EQ(m.raw("media_cache_put", {1, 2}, {}).error_text(), "fileId header yok");
  EXPECT_EQ(m.raw("media_cache_put", {1}, {{"fileId", "../x"}}).error_text(), "geçersiz fileId");
  {
    // Sent by hand because raw() always attaches bytes. The id is valid, so the missing raw body
    // is the only reason for the refusal.
    shell::Invocation inv;
    inv.command = "media_cache_put";
    inv.headers.set("fileId", "j");
    EXPECT_EQ(m.app().invoke("main", std::move(inv)).error_text(), "gövde raw değil");
  }
  // The header name is written in another case here to show that the lookup ignores case.
  ASSERT_FALSE(m.raw("media_cache_put", {1, 2, 3}, {{"FileId", "thumb_a.b-c"}}).is_error());
  EXPECT_EQ(m.call("media_cache_get", {{"fileId", "thumb_a.b-c"}}).data(), (shell::Bytes{1, 2, 3}));
  EXPECT_EQ(mode_of(m.media()), 0700u);
  EXPECT_EQ(mode_of(m.media() + "/thumb_a.b-c"), 0600u);
  ASSERT_FALSE(m.call("media_cache_ensure_owner", {{"owner", "acme.velmora.test|acme:u-ada"}}).is_error());
  EXPECT_EQ(mode_of(m.t->root + "/cache/media.owner"), 0600u);
  EXPECT_FALSE(fs::exists(m.media()));  // the first owner empties the cache
  // Nothing but the stored names: the temporary files were renamed into place.
  std::vector<std::string> names;
  // The owner call above removed the directory, so this put also has to create it again.
  ASSERT_FALSE(m.raw("media_cache_put", {9}, {{"fileId", "x"}}).is_error());
  names.clear();
  for (const auto& e : fs::directory_iterator(m.media())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"x"}));
  Json stats = m.call("media_cache_stats").value();
  EXPECT_EQ(stats, (Json{{"bytes", 1}, {"files", 1}}));
}

// Deletion goes by modification time. old0 has the earliest time and must go, while old59 is the
// youngest of the old files and must stay.
TEST(MediaCache, CapDeletesOldestFirstAndKeepsTheNewFile) {
  MediaApp m;
  ASSERT_FALSE(m.call("media_cache_stats").is_error());  // creates the directory
  // 600 MiB of older sparse files, 10 MiB each, one second apart.
  for (int i = 0; i < 60; ++i) sparse(m.media() + "/old" + std::to_string(i), 10 * MiB, 1'000'000 + i);
  ASSERT_FALSE(m.raw("media_cache_put", shell::Bytes(MiB, 7), {{"fileId", "new"}}).is_error());
  Json stats = m.call("media_cache_stats").value();
  // The old files are sparse and occupy almost no disk, yet they have to be trimmed. The cap
  // therefore counts file lengths, not allocated blocks.
  EXPECT_LE(stats["bytes"].get<std::uint64_t>(), kCacheCap);
  EXPECT_TRUE(fs::exists(m.media() + "/new"));
  EXPECT_FALSE(fs::exists(m.media() + "/old0"));
  EXPECT_TRUE(fs::exists(m.media() + "/old59"));
  // Of two files of the same age, the one read since is deleted later.
  MediaApp n;
  ASSERT_FALSE(n.call("media_cache_stats").is_error());
  for (int i = 0; i < 51; ++i) sparse(n.media() + "/f" + std::to_string(i), 10 * MiB, 2'000'000);
  // All 51 files carry the same time, so only this read sets f0 apart from the others when room is
  // needed.
  EXPECT_TRUE(n.call("media_cache_get", {{"fileId", "f0"}}).is_bytes());
  ASSERT_FALSE(n.raw("media_cache_put", shell::Bytes(2 * MiB, 1), {{"fileId", "g"}}).is_error());
  EXPECT_TRUE(fs::exists(n.media() + "/f0"));
  EXPECT_TRUE(fs::exists(n.media() + "/g"));
  EXPECT_LE(n.call("media_cache_stats").value()["bytes"].get<std::uint64_t>(), kCacheCap);
}

// The size check has to come before any trimming. Otherwise a put that can't succeed would empty
// the cache on its way to the error.
TEST(MediaCache, APutLargerThanTheCapIsRefusedBeforeItDeletesAnything) {
  MediaApp m;
  ASSERT_FALSE(m.call("media_cache_stats").is_error());
  for (int i = 0; i < 4; ++i) sparse(m.media() + "/old" + std::to_string(i), 10 * MiB, 1'000'000 + i);
  // Untouched anonymous pages: the size is what counts, no memory is used.
  std::size_t size = kCacheCap + 1;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  // Calls cache_put directly with the mapped pages, since a command would need a real byte vector
  // larger than the cap.
  auto err = cache_put(m.app(), "huge", static_cast<const std::uint8_t*>(p), size);
  ::munmap(p, size);
  EXPECT_EQ(err, kTooLarge);
  EXPECT_FALSE(fs::exists(m.media() + "/huge"));
  // All four older files are still there, so the refusal came before the first deletion.
  EXPECT_EQ(m.call("media_cache_stats").value()["files"], 4);
}

TEST(MediaCache, OwnerChangeAndWipeEmptyDiskRegistryAndMemory) {
  MediaApp m;
  // The owner is set before the blocks are laid out, because the first owner call empties the
  // cache and would take them with it.
  ASSERT_FALSE(m.call("media_cache_ensure_owner", {{"owner", "h|acme:u-ada"}}).is_error());
  test::lay_out_blocks(m.t->root, "vid", 3 * MiB);
  m.reg("vid");
  // This read brings a block into memory, so the later ramBlocks check has something to see
  // cleared.
  ASSERT_EQ(test::media_get(m.app(), "vid", "bytes=0-9").status, 206);
  ASSERT_FALSE(m.call("media_cache_ensure_owner", {{"owner", "h|acme:u-ada"}}).is_error());
  EXPECT_TRUE(fs::exists(m.media() + "/vid_b0"));  // the same owner deletes nothing
  ASSERT_FALSE(m.call("media_cache_ensure_owner", {{"owner", "h|acme:u-can"}}).is_error());
  EXPECT_FALSE(fs::exists(m.media() + "/vid_b0"));
  EXPECT_FALSE(fs::exists(m.media() + "/vid_bmeta"));
  EXPECT_TRUE(m.app().state<MediaStreams>().streams.empty());
  EXPECT_EQ(m.call("media_stream_stats").value()["ramBlocks"], 0);
  // The id left the registry with the old owner, so the new owner gets the same 404 as for an
  // unknown file.
  EXPECT_EQ(test::media_get(m.app(), "vid").status, 404);
  EXPECT_EQ(m.call("media_cache_ensure_owner", {{"owner", ""}}).error_text(), "owner boş olamaz");

  ASSERT_FALSE(m.call("media_cache_wipe").is_error());
  // The wipe removes the owner marker as well as the files. That is why u-ada, who owned the cache
  // at the start, counts as a new owner below and the stray file goes.
  EXPECT_FALSE(fs::exists(m.t->root + "/cache/media.owner"));
  ASSERT_FALSE(m.call("media_cache_wipe").is_error());  // nothing left to remove
  EXPECT_EQ(m.call("media_cache_stats").value(), (Json{{"bytes", 0}, {"files", 0}}));
  // No marker: the next owner empties the directory first.
  ASSERT_FALSE(m.raw("media_cache_put", {1}, {{"fileId", "stray"}}).is_error());
  ASSERT_FALSE(m.call("media_cache_ensure_owner", {{"owner", "h|acme:u-ada"}}).is_error());
  EXPECT_FALSE(fs::exists(m.media() + "/stray"));
}

// The number goes before the last dot, so archive.tar.gz becomes archive.tar (1).gz, but a dot at
// the very start does not begin an extension. Slashes, backslashes and colons become underscores,
// and a blank name becomes "dosya". A folder takes a name just as a file does.
TEST(MediaDownloads, NamesNeverOverwrite) {
  MediaApp m;
  std::string dl = m.t->root + "/Downloads";
  fs::create_directories(dl);
  for (const char* existing : {"report.pdf", "report (1).pdf", ".bashrc", "archive.tar.gz", "notes."})
    test::write_file(dl + "/" + existing, {1});
  fs::create_directories(dl + "/folder");
  fs::create_symlink(dl + "/nowhere", dl + "/dangling");
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"report.pdf", "report (2).pdf"},
      {"a/b:c.txt", "a_b_c.txt"},
      {"..\\x", ".._x"},
      {"   ", "dosya"},
      {".bashrc", ".bashrc (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"notes.", "notes (1)."},
      {"folder", "folder (1)"},
      {"  padded.txt ", "padded.txt"},
  };
  for (const auto& c : cases) {
    // Resolving only picks a free name and creates nothing, so the rows do not affect one another.
    // report.pdf resolves to number 2 here, and the save at the end still gets that number.
    auto p = resolve_downloads_path(m.app(), c.name);
    ASSERT_EQ(p.index(), 0u);
    EXPECT_EQ(std::get<0>(p), dl + "/" + c.want) << c.name;
  }
  // A link pointing nowhere is not "something", but the file cannot be created over it.
  CreatedFile f = create_in_downloads(m.app(), "dangling");
  ASSERT_GE(f.fd, 0) << f.error;
  ::close(f.fd);
  EXPECT_EQ(f.path, dl + "/dangling (1)");
  // Two creations of one name at once get two files.
  CreatedFile a = create_in_downloads(m.app(), "same.bin"), b = create_in_downloads(m.app(), "same.bin");
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  ::close(a.fd);
  ::close(b.fd);
  EXPECT_NE(a.path, b.path);
  auto saved = m.call("save_to_downloads", {{"name", "report.pdf"}, {"data", {104, 105}}});
  ASSERT_TRUE(saved.is_json()) << saved.error_text();
  EXPECT_EQ(saved.value(), dl + "/report (2).pdf");
}

// What counts is where the path ends up once links and dots are resolved. A link outside that
// points into Downloads is accepted, a link inside that points out is refused. The Downloads
// folder itself is answered as not found.
TEST(MediaDownloads, RevealGoesByTheCanonicalPath) {
  MediaApp m;
  std::string dl = m.t->root + "/Downloads", out = m.t->root + "/elsewhere";
  fs::create_directories(dl);
  fs::create_directories(out);
  // Its name begins with the same letters as Downloads, so a plain text prefix test without a path
  // separator would let it through.
  fs::create_directories(m.t->root + "/Downloads2");
  test::write_file(dl + "/in.txt", {1});
  test::write_file(out + "/out.txt", {1});
  test::write_file(m.t->root + "/Downloads2/x.txt", {1});
  fs::create_symlink(dl + "/in.txt", out + "/link-in");
  fs::create_symlink(out + "/out.txt", dl + "/link-out");
  struct Case {
    std::string path;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {dl + "/in.txt", std::nullopt},
      {dl + "/../Downloads/./in.txt", std::nullopt},
      {out + "/link-in", std::nullopt},
      {dl + "/link-out", "OUT_OF_SCOPE"},
      {m.t->root + "/Downloads2/x.txt", "OUT_OF_SCOPE"},
      {dl + "/gone.txt", "NOT_FOUND"},
      {dl, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    auto r = m.call("reveal_in_folder", {{"path", c.path}});
    if (c.error) {
      EXPECT_EQ(r.error_text(), *c.error) << c.path;
    } else {
      EXPECT_FALSE(r.is_error()) << c.path << ": " << r.error_text();
    }
  }
  std::string canonical = fs::canonical(dl + "/in.txt").string();
  // Three accepted rows give three identical entries: the desktop receives the resolved path, not
  // the one the caller sent, and the refused rows never reach it.
  EXPECT_EQ(m.desktop.revealed, (std::vector<std::string>{canonical, canonical, canonical}));
  // A failure reported by the desktop has to come back to the caller with its text unchanged.
  m.desktop.reveal_error = "no file manager";
  EXPECT_EQ(m.call("reveal_in_folder", {{"path", dl + "/in.txt"}}).error_text(), "no file manager");
}

// The rows fix the order of the checks. Rows with both a bad x-up-headers value and no raw body
// report the header problem, so headers are parsed before the body is looked at. An id with a
// non-ASCII character counts as missing.
TEST(MediaUploads, ArgumentsAreCheckedInOrder) {
  MediaApp m;
  const std::string url = "https://bucket.objstore.test/up/x";
  struct Case {
    std::map<std::string, std::string> headers;
    bool raw;
    std::string error;
  };
  const Case cases[] = {
      {{}, true, "x-up-id header yok"},
      {{{"x-up-id", "caf\xc3\xa9"}, {"x-up-url", url}}, true, "x-up-id header yok"},
      {{{"x-up-id", "1"}}, true, "x-up-url header yok"},
      {{{"x-up-id", "1"}, {"x-up-url", url}, {"x-up-headers", "[1]"}}, false, "invalid type: sequence, expected a map"},
      {{{"x-up-id", "1"}, {"x-up-url", url}, {"x-up-headers", "{\"a\":1}"}},
       false,
       "invalid type: integer `1`, expected a string"},
      {{{"x-up-id", "1"}, {"x-up-url", url}}, false, "yükleme gövdesi raw (ArrayBuffer) bekleniyor"},
      {{{"x-up-id", "1"}, {"x-up-url", "https://evil.test/x"}}, true, "URL kapsam dışı: https://evil.test/x"},
      {{{"x-up-id", "1"}, {"x-up-url", url}, {"x-up-method", "P T"}}, true, "invalid HTTP method"},
      // A header the client may not send is refused before anything leaves.
      {{{"x-up-id", "1"}, {"x-up-url", url}, {"x-up-headers", "{\"x-a\":\"1\\r\\nx-b: 2\"}"}},
       true,
       "invalid HTTP header value for \"x-a\": it contains CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    shell::Invocation inv;
    inv.command = "upload_to_url";
    // Without this assignment the invocation carries no raw bytes, which is what the body check
    // must notice.
    if (c.raw) inv.payload = shell::Bytes{1, 2};
    for (const auto& [k, v] : c.headers) inv.headers.set(k, v);
    auto r = m.app().invoke("main", std::move(inv));
    EXPECT_EQ(r.error_text(), c.error);
  }
}

TEST(MediaUploads, ReadFileForUpload) {
  MediaApp m;
  std::string dir = m.t->root + "/files";
  fs::create_directories(dir);
  test::write_file(dir + "/a.bin", {1, 2, 3});
  // 600 MiB by length but almost nothing on disk, so the limit can be tested without writing that
  // much data.
  sparse(dir + "/big.bin", 600 * MiB, 1);
  EXPECT_EQ(m.call("read_file_for_upload", {{"path", dir + "/a.bin"}}).data(), (shell::Bytes{1, 2, 3}));
  EXPECT_EQ(m.call("read_file_for_upload", {{"path", dir}}).error_text(), "klasörler gönderilemez");
  EXPECT_EQ(m.call("read_file_for_upload", {{"path", dir + "/big.bin"}}).error_text(), kTooLarge);
  // For a file that can't be opened, the system's own error text is passed on.
  EXPECT_EQ(m.call("read_file_for_upload", {{"path", dir + "/none"}}).error_text(), "No such file or directory");
}
