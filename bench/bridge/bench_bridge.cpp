// api_fetch (argument-shaped request, allow-list, redirect follower, frame) against a bare
// libcurl GET on one reused easy handle, both to the local workspace server.
// Each iteration makes one request of each kind, so both see the same server and machine load;
// the ratio of their summed times is a repeat's result (time for 1 KiB, throughput for 10 MiB).
// Repeats alternate which kind goes first (bare first, then bridged first) and the figure is the
// median over the repeats after a few uncounted warm-up ones, never the best one. Each repeat
// starts both sides on a fresh connection (see fresh_connections). With $VELMORA_BENCH_TABLE
// set, the goals are also written there as rows of the ./x bench table.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/bridge.h"
#include "net/client.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// Port 443 speaks HTTP/2, 8443 HTTP/1.1 only.
std::string url_for(std::size_t n, long port) {
  return "https://acme.velmora.test:" + std::to_string(port) + "/bytes/" + std::to_string(n);
}

struct Sink {
  CURL* e;
  std::string body;
};

// Like the bridge, one allocation for an announced length, so neither side pays for regrowth.
size_t collect(char* p, size_t s, size_t n, void* ud) {
  auto* sink = static_cast<Sink*>(ud);
  if (sink->body.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(sink->e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) sink->body.reserve(static_cast<std::size_t>(announced));
  }
  sink->body.append(p, s * n);
  return s * n;
}

// Same protocol settings and request headers as the bridge's requests, so both sides send and
// receive the same bytes.
struct Bare {
  explicit Bare(const std::string& url)
      : e(curl_easy_init()), headers(curl_slist_append(nullptr, "Accept: application/json")) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  }
  ~Bare() {
    curl_easy_cleanup(e);
    curl_slist_free_all(headers);
  }
  void set_url(const std::string& url) { curl_easy_setopt(e, CURLOPT_URL, url.c_str()); }
  bool get() {
    sink.body.clear();
    sink.body.shrink_to_fit();  // each answer starts from an empty buffer, as the bridge's does
    return curl_easy_perform(e) == CURLE_OK;
  }
  CURL* e;
  curl_slist* headers;
  Sink sink{e, {}};
};

net::FetchOutcome api_get(net::ApiInflight& inflight, const net::FetchArgs& args) {
  std::promise<net::FetchOutcome> p;
  auto f = p.get_future();
  net::api_fetch(inflight, args, [&p](net::FetchOutcome o) { p.set_value(std::move(o)); });
  return f.get();
}

std::map<std::string, std::vector<double>> ratios;  // name -> api time / bare time of each counted repeat
std::map<std::string, int> repeats;                 // name -> repeats run so far
// The first repeats of each benchmark warm the machine up (the allocator's thresholds for large
// answers, the server's JIT, caches left cold by the benchmark before) and are not counted; an
// even number, so the counted ones still alternate from bare first.
constexpr int kWarmupRepeats = 4;

// Node's HTTP/2 layer (nghttp2's rapid-reset guard) allows a client 1000 stream resets at once,
// refilled at 33 a second, and closes the connection beyond that; libcurl resets each finished
// stream, so one connection can carry about a thousand quick requests. Each repeat therefore
// starts both sides on a new connection, made before timing: the bare side on a new easy handle
// (its own connection cache), the bridge by cancelling a request the server never answers, which
// makes its client close that connection. Both sides then reuse a connection that has carried the
// same number of requests, and every repeat stays far below the limit.
void fresh_connections(std::unique_ptr<Bare>& bare, const std::string& url, long port, net::ApiInflight& inflight) {
  bare = std::make_unique<Bare>(url);
  net::FetchArgs stall;
  stall.method = "GET";
  stall.url = "https://acme.velmora.test:" + std::to_string(port) + "/stall";
  stall.cancel_id = "fresh";
  std::promise<void> answered;
  net::api_fetch(inflight, stall, [&answered](net::FetchOutcome) { answered.set_value(); });
  // Long enough for the request to reach the server on the old connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  net::api_fetch_cancel(inflight, "fresh");
  answered.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the client's thread closes it
}

void paired(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  auto port = static_cast<long>(state.range(1));
  std::string name = std::to_string(n) + "/" + std::to_string(port);
  int repeat = repeats[name]++;
  bool bare_first = repeat % 2 == 0;
  net::ApiInflight inflight;
  std::unique_ptr<Bare> slot;
  fresh_connections(slot, url_for(n, port), port, inflight);
  Bare& bare = *slot;
  net::FetchArgs args;
  args.method = "GET";
  args.url = url_for(n, port);
  args.headers = {{"Accept", "application/json"}};
  args.follow_redirects = true;
  // Both connections exist before timing starts.
  bare.get();
  api_get(inflight, args);
  double bare_s = 0, api_s = 0;
  for (auto _ : state) {
    bool ok = true;
    net::FetchOutcome out;
    auto run_bare = [&] {
      auto t0 = Clock::now();
      ok = bare.get() && bare.sink.body.size() == n;
      bare_s += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto run_api = [&] {
      auto t0 = Clock::now();
      out = api_get(inflight, args);
      api_s += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    if (bare_first) {
      run_bare();
      run_api();
    } else {
      run_api();
      run_bare();
    }
    if (!ok) state.SkipWithError("bare request failed");
    if (!out.frame || out.frame->size() < n) state.SkipWithError(("api_fetch failed: " + out.error).c_str());
    benchmark::DoNotOptimize(out.frame->data());
  }
  auto iters = static_cast<double>(state.iterations());
  state.counters["bare_us"] = bare_s / iters * 1e6;
  state.counters["api_us"] = api_s / iters * 1e6;
  state.counters["ratio"] = api_s / bare_s;
  state.counters["bare_first"] = bare_first ? 1 : 0;
  state.counters["counted"] = repeat >= kWarmupRepeats ? 1 : 0;
  if (repeat >= kWarmupRepeats) ratios[name].push_back(api_s / bare_s);
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Fixed counts, so every run measures the same work. The machine's load moves a repeat's ratio
// by a fifth either way, so the median is taken over many short repeats rather than a few long
// ones; each repeat's connection carries about a hundred requests, far below the HTTP/2 reset
// limit (see fresh_connections). Each runs kWarmupRepeats more repeats than it counts. The large
// answers' repeats vary by an eighth, so they count as many repeats as the small ones: with
// sixteen, one run in a few put the median below the goal that the next run met.
BENCHMARK(paired)->Args({1024, 443})->Iterations(100)->Repetitions(40 + kWarmupRepeats)->Unit(benchmark::kMillisecond);
BENCHMARK(paired)->Args({1024, 8443})->Iterations(100)->Repetitions(40 + kWarmupRepeats)->Unit(benchmark::kMillisecond);
BENCHMARK(paired)
    ->Args({10 << 20, 443})
    ->Iterations(12)
    ->Repetitions(40 + kWarmupRepeats)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto get = [](const std::string& k) { return ratios.count(k) ? median(ratios[k]) : -1.0; };
  double small2 = get("1024/443"), small1 = get("1024/8443"), large = get(std::to_string(10 << 20) + "/443");
  double large_tp = large > 0 ? 1.0 / large : -1.0;
  std::printf("\nmedians over alternating repeats (after %d uncounted ones each)\n", kWarmupRepeats);
  std::printf("ratio api_fetch/bare time, 1 KiB, HTTP/2: %.3f (goal <= 1.15)\n", small2);
  std::printf("ratio api_fetch/bare time, 1 KiB, HTTP/1.1: %.3f (goal <= 1.15)\n", small1);
  std::printf("ratio api_fetch/bare throughput, 10 MiB, HTTP/2: %.3f (goal >= 0.90)\n", large_tp);
  if (const char* path = std::getenv("VELMORA_BENCH_TABLE")) {
    if (std::FILE* out = std::fopen(path, "a")) {
      auto row = [&](const char* figure, const char* goal, double v, bool holds) {
        std::fprintf(out, "%s\t%s\t%.3f x\t%s\n", figure, goal, v, v > 0 && holds ? "yes" : "no");
      };
      row("bridge: 1 KiB api_fetch / bare time, HTTP/2", "<= 1.15 x", small2, small2 <= 1.15);
      row("bridge: 1 KiB api_fetch / bare time, HTTP/1.1", "<= 1.15 x", small1, small1 <= 1.15);
      row("bridge: 10 MiB api_fetch / bare throughput", ">= 0.90 x", large_tp, large_tp >= 0.9);
      std::fclose(out);
    }
  }
  return 0;
}
