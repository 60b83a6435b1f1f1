// A 4 MiB range of a memory-cached stream through the scheme handler (task-pool hop, block
// lookup, assembly, the answer back on the main loop) against memcpy of 4 MiB in the same run,
// with a bare 127.0.0.1 TCP transfer of 4 MiB beside it (what the GTK loopback adapter adds at
// best). Then 16 concurrent readers of a cold 32 MiB file against the local storage host: the
// storage requests per block must be exactly one (the REST resolutions apart).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/builder.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "media/pipeline.h"
#include "media/streams.h"
#include "media_fixture.h"
#include "media_http.h"
#include "shell/headless/headless_app.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
// Both the transfer size and the unit of the rates below: 4u << 20 is 4194304 bytes, while the
// counters divide by 1e9 or 1e6, so they are decimal GB and MB per second.
constexpr std::size_t k4MiB = 4u << 20;

// One headless app on its own data folder, started on construction and torn down with the folder.
// The folder name holds only the process id, so two App objects must not be alive at once in one
// process.
struct App {
  std::string root;
  std::unique_ptr<shell::headless::HeadlessApp> app;
  App() {
    root = (std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()))).string();
    // An earlier App in this process used the same path; clearing it gives every instance an empty
    // folder, which the cold-reader run depends on.
    std::filesystem::remove_all(root);
    app::BuildOptions opts;
    opts.run_setup = false;
    app = std::make_unique<shell::headless::HeadlessApp>(app::make_builder(opts),
                                                         config::build_context(config::embedded_assets()), root);
    if (auto err = app->start()) throw std::runtime_error(*err);
  }
  ~App() {
    // The app goes first, while its folder still exists; left to member destruction it would be
    // torn down after the remove_all below.
    app.reset();
    std::filesystem::remove_all(root);
  }
  void reg(const std::string& id, const std::string& url, const std::string& auth = "") {
    shell::Json args = {{"fileId", id}, {"url", url}, {"auth", auth}, {"mime", "video/mp4"}};
    auto r = app->invoke("main", "media_stream_register", args);
    if (r.is_error()) throw std::runtime_error(r.error_text());
  }
};

void BM_SchemeMemoryRange4MiB(benchmark::State& state) {
  App a;
  test::lay_out_blocks(a.root, "vid", 16u << 20);
  a.reg("vid", "https://acme.velmora.test/api/v1/files/x/download");
  if (test::media_get(*a.app, "vid", "bytes=0-4194303").status != 206) state.SkipWithError("warm-up failed");
  std::vector<std::uint8_t> src(k4MiB, 1), dst(k4MiB);
  // Summed by hand because each iteration holds both the request and the memcpy; the library's own
  // time column covers the two together.
  double scheme_s = 0, copy_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // 2097152 + 4194304 - 1 = 6291455, so the answer is exactly k4MiB long but starts in the
    // middle of the first 4 MiB and ends in the middle of the second.
    auto r = test::media_get(*a.app, "vid", "bytes=2097152-6291455");  // two blocks, one copy
    auto t1 = Clock::now();
    std::memcpy(dst.data(), src.data(), k4MiB);
    benchmark::DoNotOptimize(dst.data());
    auto t2 = Clock::now();
    if (r.status != 206 || r.body.size() != k4MiB) state.SkipWithError("bad answer");
    scheme_s += std::chrono::duration<double>(t1 - t0).count();
    copy_s += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["scheme_GBps"] = k4MiB * n / scheme_s / 1e9;
  state.counters["memcpy_GBps"] = k4MiB * n / copy_s / 1e9;
  // Both sides move the same bytes, so the ratio of speeds is the inverse ratio of times: 2 ms for
  // the scheme and 0.5 ms for memcpy give 4, memcpy being four times as fast.
  state.counters["memcpy_over_scheme"] = scheme_s / copy_s;
  auto stats = a.app->invoke("main", "media_stream_stats", shell::Json::object()).value();
  state.counters["upstream_requests"] = stats["upstreamRequests"].get<double>();
}

// A bare 4 MiB transfer over a 127.0.0.1 TCP connection: the ceiling of the loopback adapter.
void BM_TcpLoopback4MiB(benchmark::State& state) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one; getsockname then writes it back into addr,
  // which the client's connect uses.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(ls, 1);
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  // Serves one connection: each byte received asks for one 4 MiB transfer, and the loop ends when
  // recv returns 0 because the client has closed.
  std::thread server([ls] {
    int c = ::accept(ls, nullptr, nullptr);
    std::vector<char> buf(k4MiB, 2);
    char go;
    while (::recv(c, &go, 1, 0) == 1) {
      std::size_t off = 0;
      while (off < k4MiB) off += static_cast<std::size_t>(::send(c, buf.data() + off, k4MiB - off, 0));
    }
    ::close(c);
  });
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::vector<char> in(k4MiB);
  double secs = 0;
  for (auto _ : state) {
    // The span runs from sending the request byte to the last byte received, so it includes one
    // small trip to the server thread.
    auto t0 = Clock::now();
    char go = 1;
    ::send(c, &go, 1, 0);
    // A stream socket hands over whatever has arrived, so the reads are added up until the full 4
    // MiB is in.
    std::size_t got = 0;
    while (got < k4MiB) got += static_cast<std::size_t>(::recv(c, in.data() + got, k4MiB - got, 0));
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  ::close(c);
  // Must follow the client's close, which is what ends the server's loop; joining earlier would
  // wait forever.
  server.join();
  ::close(ls);
  state.counters["loopback_GBps"] = k4MiB * static_cast<double>(state.iterations()) / secs / 1e9;
}

using test::http_json;

// Sixteen threads read the same uncached file at once, and the storage host's own counts then show
// how often each range was asked for. Every iteration builds a new App, so nothing cached carries
// over.
void BM_ColdReaders16(benchmark::State& state) {
  if (!std::getenv("VELMORA_NETNS_DIR")) {
    state.SkipWithError("needs the private test network (bench/media/run)");
    return;
  }
  std::string bearer = test::ada_bearer("https://acme.velmora.test");
  const std::uint64_t total = 32u << 20;
  double max_per_block = 0, blocks = 0, secs = 0;
  for (auto _ : state) {
    App a;
    // Comes before any reader starts, so that the counts fetched at the end belong to this
    // iteration.
    http_json("POST", "https://bucket.objstore.test/__objstore/reset");
    a.reg("cold", "https://acme.velmora.test/api/v1/files/" + std::to_string(total) + "/download", bearer);
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < 16; ++r) {
      // Each reader plays the file from the start in 4 MiB windows, one after another.
      std::thread([&] {
        // 33554432 / 4194304 gives 8 requests per reader, 128 over all sixteen. The step is fixed
        // while the Range header has no end, so the MBps figure holds only if each answer is one
        // such window.
        for (std::uint64_t s = 0; s < total; s += k4MiB) {
          shell::SchemeRequest req;
          req.uri = "velmora-media://localhost/cold";
          req.headers.set("Range", "bytes=" + std::to_string(s) + "-");
          std::mutex m2;
          std::condition_variable c2;
          bool got = false;
          // The answer arrives through a callback, so the reader blocks until it has run. The
          // callback refers to this pass's locals, which therefore must outlive it.
          a.app->start_scheme_request("velmora-media", std::move(req), [&](shell::SchemeResponse) {
            std::lock_guard lk(m2);
            got = true;
            // Notified with m2 still held, so the reader cannot wake and destroy c2 while
            // notify_all is using it.
            c2.notify_all();
          });
          std::unique_lock lk(m2);
          c2.wait(lk, [&] { return got; });
        }
        // done is shared by all readers and guarded by mu. The threads are detached, so this
        // count, not a join, tells the benchmark that they have finished their reads.
        std::lock_guard lk(mu);
        ++done;
        cv.notify_all();
      }).detach();
    }
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return done == 16; });
    // Taken before the pause below, so the settling time is not part of the throughput.
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // prefetches settle
    // One entry per range requested from storage, with its request count as the value: the number
    // of entries is the blocks fetched, and a maximum of 1 means no block was fetched twice.
    auto ranges = http_json("GET", "https://bucket.objstore.test/__objstore/counts")["ranges"];
    blocks = static_cast<double>(ranges.size());
    for (auto it = ranges.begin(); it != ranges.end(); ++it)
      max_per_block = std::max(max_per_block, it.value().get<double>());
  }
  state.counters["storage_requests_per_block_max"] = max_per_block;
  state.counters["blocks_fetched"] = blocks;
  // Counts the bytes delivered to all readers, not those fetched from storage: 16 x 33554432 is
  // 536870912 bytes an iteration, so 2 seconds would give about 268 MB/s.
  state.counters["MBps"] = 16.0 * total * static_cast<double>(state.iterations()) / secs / 1e6;
}

BENCHMARK(BM_SchemeMemoryRange4MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TcpLoopback4MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Fixed at one iteration, as each one starts a new app and reads the whole file sixteen times; the
// two above repeat for at least a second to steady their averages.
BENCHMARK(BM_ColdReaders16)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
