// api_fetch (argument-shaped request, allow-list, redirect follower, frame) against a bare
// libcurl GET on a reused easy handle, both to the local workspace server in the same run.
// Reported as ratios: time per 1 KiB request, throughput for 10 MiB.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <future>
#include <map>
#include <string>

#include "httpapi.h"
#include "httpapi/client.h"

namespace {

using namespace velmora;

// Port 443 speaks HTTP/2, 8443 HTTP/1.1 only.
std::string url_for(std::size_t n, long port) {
  return "https://acme.velmora.test:" + std::to_string(port) + "/bytes/" + std::to_string(n);
}

size_t collect(char* p, size_t s, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, s * n);
  return s * n;
}

void bare(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  std::string url = url_for(n, static_cast<long>(state.range(1)));
  CURL* e = curl_easy_init();
  std::string body;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(e);  // the connection exists before timing starts
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(e) != CURLE_OK || body.size() != n) state.SkipWithError("bare request failed");
    benchmark::DoNotOptimize(body.data());
  }
  curl_easy_cleanup(e);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void api_fetch(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  httpapi::ApiInflight inflight;
  httpapi::FetchArgs args;
  args.method = "GET";
  args.url = url_for(n, static_cast<long>(state.range(1)));
  args.headers = {{"Accept", "application/json"}};
  args.follow_redirects = true;
  auto once = [&] {
    std::promise<httpapi::FetchOutcome> p;
    auto f = p.get_future();
    httpapi::api_fetch(inflight, args, [&p](httpapi::FetchOutcome o) { p.set_value(std::move(o)); });
    return f.get();
  };
  once();  // the connection exists before timing starts
  for (auto _ : state) {
    auto out = once();
    if (!out.frame || out.frame->size() < n) state.SkipWithError(("api_fetch failed: " + out.error).c_str());
    benchmark::DoNotOptimize(out.frame->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Fixed counts: the test server's HTTP/2 layer drops a connection that opens streams faster than
// about a thousand in a burst, which a free-running loop of small requests reaches; so the small
// HTTP/2 case runs once, the others three times (the best run counts).
BENCHMARK(bare)->Args({1024, 443})->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare)->Args({1024, 8443})->Iterations(600)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare)->Args({10 << 20, 443})->Iterations(20)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(api_fetch)->Args({1024, 443})->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(api_fetch)->Args({1024, 8443})->Iterations(600)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(api_fetch)->Args({10 << 20, 443})->Iterations(20)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the usual table, then the ratios against the bare request.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // The best of the repetitions: the least disturbed by the rest of the machine.
        double t = r.real_accumulated_time / static_cast<double>(r.iterations);
        auto [it, fresh] = per_iter_.emplace(r.run_name.function_name + "/" + r.run_name.args, t);
        if (!fresh && t < it->second) it->second = t;
      }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const std::string& arg) -> double {
      auto find = [&](const std::string& prefix) {
        for (auto it = per_iter_.begin(); it != per_iter_.end(); ++it)
          if (it->first.rfind(prefix, 0) == 0) return it;
        return per_iter_.end();
      };
      auto a = find("api_fetch/" + arg);
      auto b = find("bare/" + arg);
      if (a == per_iter_.end() || b == per_iter_.end() || b->second <= 0) return -1;
      return a->second / b->second;
    };
    double small2 = ratio("1024/443");
    double small1 = ratio("1024/8443");
    double large = ratio(std::to_string(10 << 20) + "/443");
    std::printf("\nratio api_fetch/bare time, 1 KiB, HTTP/2: %.3f (goal <= 1.15)\n", small2);
    std::printf("ratio api_fetch/bare time, 1 KiB, HTTP/1.1: %.3f (goal <= 1.15)\n", small1);
    std::printf("ratio api_fetch/bare throughput, 10 MiB, HTTP/2: %.3f (goal >= 0.90)\n", large > 0 ? 1.0 / large : -1.0);
  }

 private:
  std::map<std::string, double> per_iter_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
