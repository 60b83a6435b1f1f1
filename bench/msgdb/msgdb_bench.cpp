// Message cache benchmark: every operation on the encrypted cache and on the same schema in plain
// SQLite from the same library (no key), at 10k, 100k and 300k messages, with the ratio of the two
// printed at the end. Every goal is a ratio to plain in the same run, as the machine's speed and
// load move both alike: at most 1.3 x plain's time everywhere (a search's p95 too), upserts at
// least 0.8 x plain's rows per second, the first broad search after an open within 1.5 x plain.
// Every timed figure runs the two modes in turns, so a burst of the machine's load falls on both.
//
//   msgdb_bench [--benchmark_filter=search] [--sizes=10000,100000] [--keep]
//
// Every search kind, per conversation too, is checked at every size against the plain count and
// page statements and between the two modes; a difference fails that benchmark. Timed searches
// follow an untimed warm-up, so the first, cold query (its own figure) never counts as a sample.
// With $VELMORA_BENCH_TABLE set, the goals are also written there as rows of the ./x bench table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "msgdb/dbfile.h"
#include "msgdb/queries.h"

namespace fs = std::filesystem;
using namespace velmora::msgdb;

namespace {

constexpr double kWriteGoal = 0.8;  // encrypted rows per second over plain's
const std::string kKey = "5f1e0c2a9b3d4e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7";
constexpr std::int64_t kBigConvRows = 10000;  // the conversation that ranges, pages and gaps read
constexpr int kConversations = 200;

std::string g_root;
std::vector<std::int64_t> g_sizes = {10000, 100000, 300000};

// Words of everyday office chat, most frequent first; the tail is made of syllables so that some
// words are rare, as real names, places and typos are.
std::vector<std::string> vocabulary() {
  std::vector<std::string> w = {
      "bir",       "ve",         "bu",        "da",    "de",          "için",      "ne",       "ben",
      "sen",       "o",          "çok",       "var",   "yok",         "tamam",     "evet",     "hayır",
      "toplantı",  "proje",      "yarın",     "bugün", "saat",        "rapor",     "müşteri",  "teklif",
      "dosya",     "gönderdim",  "bakar",     "mısın", "teşekkürler", "merhaba",   "günaydın", "iyi",
      "akşamlar",  "lütfen",     "sunum",     "hazır", "mı",          "değil",     "şimdi",    "sonra",
      "önce",      "hafta",      "ay",        "bütçe", "fatura",      "sipariş",   "teslim",   "tarih",
      "onay",      "bekliyorum", "ekip",      "müdür", "satış",       "pazarlama", "yazılım",  "sürüm",
      "hata",      "düzeltme",   "test",      "canlı", "ortam",       "sunucu",    "veri",     "tablo",
      "grafik",    "bilgi",      "soru",      "cevap", "mail",        "telefon",   "arama",    "görüşme",
      "ofis",      "uzaktan",    "izin",      "rapor", "haftalık",    "aylık",     "yıllık",   "hedef",
      "sonuç",     "analiz",     "karar",     "plan",  "öğle",        "yemek",     "kahve",    "çay",
      "mola",      "geç",        "erken",     "kaldı", "geldi",       "gitti",     "yaptım",   "yapalım",
      "konuşalım", "bakalım",    "olur",      "olmaz", "belki",       "kesin",     "acil",     "önemli",
      "not",       "ek",         "link",      "şifre", "giriş",       "çıkış",     "ödeme",    "banka",
      "havale",    "kargo",      "adres",     "şube",  "merkez",      "istanbul",  "ankara",   "izmir",
      "bursa",     "antalya",    "pazartesi", "salı",  "çarşamba",    "perşembe",  "cuma",     "cumartesi",
      "pazar"};
  const char* syl[] = {"ka", "le", "mi", "ro", "tu", "sa", "ne", "di", "yo", "ba", "ze", "fi", "gu", "ha", "ça", "şe"};
  std::mt19937 r(7);
  while (w.size() < 6000) {
    std::string s;
    int n = 2 + static_cast<int>(r() % 3);
    for (int i = 0; i < n; ++i) s += syl[r() % 16];
    w.push_back(s);
  }
  return w;
}

// Zipf-like choice over the vocabulary.
class Words {
 public:
  Words() : words_(vocabulary()) {
    double sum = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) cdf_.push_back(sum += 1.0 / std::pow(i + 1.0, 1.05));
    for (double& c : cdf_) c /= sum;
  }
  std::string sentence(std::mt19937_64& r) const {
    std::uniform_real_distribution<double> u(0, 1);
    int n = 3 + static_cast<int>(r() % 22);
    std::string s;
    for (int i = 0; i < n; ++i) {
      auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u(r));
      if (i) s += ' ';
      s += words_[std::min<std::size_t>(it - cdf_.begin(), words_.size() - 1)];
    }
    return s;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

std::string iso(std::int64_t seconds) {
  std::time_t t = 1767225600 + seconds;  // 2026-01-01
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  return buf;
}

MsgRowIn message(const Words& words, std::mt19937_64& r, const std::string& id, const std::string& conv,
                 std::int64_t seq, std::int64_t when) {
  MsgRowIn m;
  m.id = id;
  m.conv_id = conv;
  m.seq = seq;
  m.sender_id = "u" + std::to_string(r() % 50);
  m.sender_name = "Kullanıcı " + m.sender_id;
  m.type = "text";
  m.sent_at = iso(when);
  m.body = words.sentence(r);
  m.body_norm = m.body;
  m.deleted = r() % 100 == 0;
  m.wire = "{\"id\":\"" + id + "\",\"convId\":\"" + conv + "\",\"seq\":" + std::to_string(seq) + ",\"senderId\":\"" +
           m.sender_id + "\",\"senderName\":\"" + *m.sender_name + "\",\"type\":\"text\"," + "\"text\":\"" + m.body +
           "\",\"createdAt\":\"" + m.sent_at +
           "\",\"reactions\":[],\"replyTo\":null,\"attachments\":[],\"editedAt\":null,\"status\":\"sent\"}";
  return m;
}

// The rows of a cache of n messages: the big conversation (with a missing seq every 97) and the
// rest spread over the other conversations, in time order.
std::vector<MsgRowIn> dataset(std::int64_t n) {
  static const Words words;
  std::mt19937_64 r(42);
  std::vector<MsgRowIn> rows;
  rows.reserve(static_cast<std::size_t>(n));
  std::vector<std::int64_t> next(kConversations, 1);
  std::int64_t big_left = std::min(n, kBigConvRows);
  for (std::int64_t i = 0; i < n; ++i) {
    int conv = (big_left > 0 && (n - i == big_left || r() % (n / kBigConvRows + 1) == 0))
                   ? 0
                   : 1 + static_cast<int>(r() % (kConversations - 1));
    if (conv == 0) --big_left;
    if (conv == 0 && next[0] % 97 == 0) ++next[0];
    std::int64_t seq = next[conv]++;
    rows.push_back(message(words, r, "m" + std::to_string(i), "c" + std::to_string(conv), seq, i * 7));
  }
  return rows;
}

// The rows of the size being measured, made once for both modes and every write benchmark (the
// library runs each benchmark function more than once); the previous size's are dropped.
const std::vector<MsgRowIn>& rows_of(std::int64_t n) {
  static std::int64_t made = -1;
  static std::vector<MsgRowIn> rows;
  if (made != n) {
    rows.clear();
    rows.shrink_to_fit();
    rows = dataset(n);
    made = n;
  }
  return rows;
}

struct Cache {
  std::string path;
  Conn conn;
  std::int64_t size = 0;
};

std::string file_for(std::int64_t n, bool enc) {
  return g_root + "/" + std::to_string(n) + (enc ? "-enc" : "-plain") + ".db";
}

Conn open_or_die(const std::string& path, bool enc) {
  auto c = open_with_recovery(path, enc ? &kKey : nullptr);
  if (!c.ok()) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), c.error.text.c_str());
    std::exit(1);
  }
  return std::move(*c.value);
}

// One filled cache per size and mode, built once in 200-row calls as the page fills it.
// Closed before main returns: OpenSSL's exit handlers must not run before the connections close.
std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Cache>> g_caches;

Cache& cache(std::int64_t n, bool enc) {
  auto& slot = g_caches[{n, enc}];
  if (!slot) {
    slot = std::make_unique<Cache>();
    slot->path = file_for(n, enc);
    slot->size = n;
    slot->conn = open_or_die(slot->path, enc);
    const auto& rows = rows_of(n);
    for (std::size_t i = 0; i < rows.size(); i += 200) {
      std::vector<MsgRowIn> chunk(rows.begin() + i, rows.begin() + std::min(rows.size(), i + 200));
      if (auto e = upsert(slot->conn, chunk)) {
        std::fprintf(stderr, "fill: %s\n", e->text.c_str());
        std::exit(1);
      }
    }
    slot->conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return *slot;
}

// Flushes a cache's files, so that the write-back of the fill lands in neither mode's samples.
void settle(const std::string& path) {
  for (const char* suffix : {"", "-wal"}) {
    int fd = ::open((path + suffix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

// The cache with its log copied back into the file and emptied, and every file written so far
// flushed to disk, as after a quiet moment: the kernel's write-back of a fill or of the write
// before (of either mode) must not fall into the next write's samples.
Cache& settled(std::int64_t n, bool enc) {
  Cache& c = cache(n, enc);
  c.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  ::sync();
  return c;
}

const char* mode(bool enc) {
  return enc ? "enc" : "plain";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The p50 and p95 of a figure's latency samples, as counters <prefix>p50_ms and <prefix>p95_ms.
void percentiles(benchmark::State& state, std::vector<double>& ms, const std::string& prefix) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  state.counters[prefix + "p50_ms"] = at(0.50);
  state.counters[prefix + "p95_ms"] = at(0.95);
}

// Runs the two modes in turns, the one going first alternating, so a burst of the machine's load
// falls on both: ops[enc] makes one call in its mode and returns the seconds it timed. The
// iteration's time is the encrypted call's; the counters are each mode's mean (<mode>_mean_s)
// and, with latency, its p50 and p95 (<mode>_p50_ms, <mode>_p95_ms), shown by the reporter as the
// two modes' figures.
void in_turns(benchmark::State& st, const std::function<double()> (&ops)[2], bool latency = false) {
  std::vector<double> ms[2];
  std::int64_t turn = 0;
  for (auto _ : st) {
    bool enc_first = turn++ % 2 == 0;
    for (bool enc : {enc_first, !enc_first}) {
      double s = ops[enc]();
      ms[enc].push_back(s * 1000);
      if (enc) st.SetIterationTime(s);
    }
  }
  for (bool enc : {true, false}) {
    auto& v = ms[enc];
    if (v.empty()) continue;
    const std::string m = std::string(mode(enc)) + "_";
    st.counters[m + "mean_s"] = std::accumulate(v.begin(), v.end(), 0.0) / 1000 / static_cast<double>(v.size());
    if (latency) percentiles(st, v, m);
  }
}

// The seconds one call of f takes.
template <typename F>
double time_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return seconds_since(t0);
}

// The random stream and counters of a write benchmark, kept across the runs the library makes of
// it: started afresh, each run would first send the rows of the run before unchanged, which the
// cache skips, and the figure would count them as writes.
struct Stream {
  explicit Stream(std::uint64_t seed) : r(seed) {}
  std::mt19937_64 r;
  std::int64_t next = 0;
  std::int64_t round = 0;
};

struct SearchKind {
  const char* name;
  std::string query;
};
// A one-letter prefix, a frequent word, a word of the long tail, and two words.
const std::vector<SearchKind>& searches() {
  static const std::vector<SearchKind> kinds = {
      {"prefix1", "m*"}, {"common", "toplantı"}, {"rare", vocabulary()[4000]}, {"two_words", "proje teslim"}};
  return kinds;
}

// Encrypted and plain must answer the same, hit for hit and in the same order.
bool same_answer(const Result<SearchOut>& a, const Result<SearchOut>& b) {
  if (!a.ok() || !b.ok() || a.value->total != b.value->total || a.value->items.size() != b.value->items.size())
    return false;
  for (std::size_t i = 0; i < a.value->items.size(); ++i)
    if (a.value->items[i].id != b.value->items[i].id) return false;
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The first broad search on a fresh connection, its own figure. The two modes take turns (which
// one goes first alternates) on files flushed alike, so both see the same machine and file state;
// the figure is each mode's median over many opens, and the goal compares those medians.
void register_first_search(std::int64_t n) {
  benchmark::RegisterBenchmark(("search_first_after_open/prefix1/" + std::to_string(n)).c_str(),
                               [n](benchmark::State& st) {
                                 const std::string paths[2] = {cache(n, false).path, cache(n, true).path};
                                 settle(paths[0]);
                                 settle(paths[1]);
                                 std::vector<double> ms[2];
                                 auto first = [&](bool enc) {
                                   Conn fresh = open_or_die(paths[enc], enc);
                                   auto t0 = std::chrono::steady_clock::now();
                                   auto r = search(fresh, "m*", std::nullopt, 50, 0);
                                   double s = seconds_since(t0);
                                   if (!r.ok()) st.SkipWithError(r.error.text.c_str());
                                   return s;
                                 };
                                 // Untimed: the first open of a file after its fill pays for more than
                                 // a later open does, and it would fall on one mode only.
                                 first(true);
                                 first(false);
                                 std::int64_t turn = 0;
                                 for (auto _ : st) {
                                   bool enc_first = turn++ % 2 == 0;
                                   for (bool enc : {enc_first, !enc_first}) {
                                     double s = first(enc);
                                     ms[enc].push_back(s * 1000);
                                     if (enc) st.SetIterationTime(s);
                                   }
                                 }
                                 double enc_ms = median(ms[1]);
                                 double plain_ms = median(ms[0]);
                                 st.counters["enc_median_ms"] = enc_ms;
                                 st.counters["plain_median_ms"] = plain_ms;
                                 st.counters["ratio"] = plain_ms > 0 ? enc_ms / plain_ms : 0;
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(21);
}

// Every search kind, the two modes in turns (see in_turns), so a burst of the machine's load moves
// both p95s alike.
void register_searches(std::int64_t n) {
  for (const SearchKind& k : searches()) {
    for (bool in_conv : {false, true}) {
      std::string name = std::string("search/") + k.name + (in_conv ? "_conv" : "") + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(
          name.c_str(),
          [n, k, in_conv](benchmark::State& st) {
            Cache* caches[2] = {&cache(n, false), &cache(n, true)};
            std::optional<std::string> conv;
            if (in_conv) conv = "c0";
            std::int64_t total = 0;
            for (Cache* c : caches) search(c->conn, k.query, conv, 50, 0);  // warm-up: pages and statements cached
            std::function<double()> ops[2];
            for (bool enc : {false, true})
              ops[enc] = [&, enc] {
                auto t0 = std::chrono::steady_clock::now();
                auto r = search(caches[enc]->conn, k.query, conv, 50, 0);
                double s = seconds_since(t0);
                if (!r.ok())
                  st.SkipWithError(r.error.text.c_str());
                else if (enc)
                  total = r.value->total;
                return s;
              };
            in_turns(st, ops, true);
            st.counters["total"] = static_cast<double>(total);
            Result<SearchOut> answers[2];
            for (bool enc : {true, false}) {
              Cache& c = *caches[enc];
              answers[enc] = search(c.conn, k.query, conv, 200, 0);
              // The plain statements with a conversation filter take seconds on the big caches (the
              // planner walks the conversation and re-runs the query per row); checked all the same.
              if (!same_answer(answers[enc], search_reference(c.conn, k.query, conv, 200, 0)))
                st.SkipWithError("search answers differently from the count and page statements");
            }
            if (!same_answer(answers[1], answers[0])) st.SkipWithError("encrypted and plain answers differ");
          })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          // Enough samples that a p95 rests on a score of them, not on the machine's few slowest
          // moments: 400, and 200 for the one-letter prefix, which takes tens of ms at 300k.
          ->Iterations(std::string(k.name) == "prefix1" ? 200 : 400);
    }
  }
}

// The reads besides the searches, the two modes in turns (see in_turns), and each mode's size on
// disk.
void register_reads(std::int64_t n) {
  const std::string size = "/" + std::to_string(n);
  benchmark::RegisterBenchmark(("latest_page" + size).c_str(),
                               [n](benchmark::State& st) {
                                 std::function<double()> ops[2];
                                 for (bool enc : {false, true})
                                   ops[enc] = [c = &cache(n, enc)] {
                                     return time_of([&] { benchmark::DoNotOptimize(latest_page(c->conn, "c0", 50)); });
                                   };
                                 in_turns(st, ops);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(
      ("range" + size).c_str(),
      [n](benchmark::State& st) {
        std::function<double()> ops[2];
        const std::int64_t hi = std::min(n, kBigConvRows) - 50;
        for (bool enc : {false, true})
          ops[enc] = [c = &cache(n, enc), hi, r = std::mt19937(1)]() mutable {  // both modes read the same ranges
            std::int64_t from =
                98 + static_cast<std::int64_t>(r() % static_cast<std::uint32_t>(std::max<std::int64_t>(hi - 98, 1)));
            return time_of([&] { benchmark::DoNotOptimize(range(c->conn, "c0", from, from + 40)); });
          };
        in_turns(st, ops);
      })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("get_by_id" + size).c_str(),
                               [n](benchmark::State& st) {
                                 std::function<double()> ops[2];
                                 for (bool enc : {false, true})
                                   ops[enc] = [c = &cache(n, enc), n, r = std::mt19937(2)]() mutable {
                                     std::string id = "m" + std::to_string(r() % static_cast<std::uint64_t>(n));
                                     return time_of([&] { benchmark::DoNotOptimize(get_by_id(c->conn, id)); });
                                   };
                                 in_turns(st, ops);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("gaps" + size).c_str(),
                               [n](benchmark::State& st) {
                                 std::size_t found[2] = {0, 0};
                                 std::function<double()> ops[2];
                                 for (bool enc : {false, true})
                                   ops[enc] = [c = &cache(n, enc), &found, enc] {
                                     return time_of([&] {
                                       auto g = gaps(c->conn, "c0");
                                       found[enc] = g.ok() ? g.value->size() : 0;
                                     });
                                   };
                                 in_turns(st, ops);
                                 st.counters["gaps"] = static_cast<double>(found[1]);
                                 if (found[0] != found[1]) st.SkipWithError("encrypted and plain find other gaps");
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("open_existing" + size).c_str(),
                               [n](benchmark::State& st) {
                                 std::function<double()> ops[2];
                                 for (bool enc : {false, true})
                                   ops[enc] = [path = cache(n, enc).path, enc] {
                                     return time_of([&] { Conn c = open_or_die(path, enc); });
                                   };
                                 in_turns(st, ops);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (bool enc : {true, false})
    benchmark::RegisterBenchmark(("bytes_per_message" + size + "/" + mode(enc)).c_str(),
                                 [n, enc](benchmark::State& st) {
                                   Cache& c = cache(n, enc);
                                   for (auto _ : st) st.SetIterationTime(1e-9);
                                   std::uintmax_t bytes = fs::file_size(c.path);
                                   std::error_code ec;
                                   if (auto w = fs::file_size(c.path + "-wal", ec); !ec) bytes += w;
                                   st.counters["bytes_per_msg"] = static_cast<double>(bytes) / static_cast<double>(n);
                                 })
        ->UseManualTime()
        ->Iterations(1);
}

// The words of the write benchmarks' texts.
const Words& write_words() {
  static const Words words;
  return words;
}

// One write figure, the two modes in turns: each iteration makes one call of 200 rows (made by
// fill, untimed) in each mode, the mode going first alternating, so both meet the same machine
// load whatever it does meanwhile; the modes' streams are seeded alike, so both write the same
// rows. A repetition is a fixed number of calls from settled logs; its result is each mode's rows
// per second and their ratio, and the figure is the repetitions' median, as the machine's load
// moves one repetition's rate by a fifth either way.
void register_write(const std::string& name, std::int64_t n, std::uint64_t seed, int calls, int repetitions,
                    std::function<void(Stream&, std::vector<MsgRowIn>&)> fill) {
  auto streams = std::make_shared<std::array<Stream, 2>>(std::array<Stream, 2>{Stream(seed), Stream(seed)});
  benchmark::RegisterBenchmark(name.c_str(),
                               [n, fill, streams](benchmark::State& st) {
                                 Cache* caches[2] = {&settled(n, false), &settled(n, true)};
                                 double seconds[2] = {0, 0};
                                 std::vector<MsgRowIn> chunk;
                                 std::int64_t turn = 0;
                                 for (auto _ : st) {
                                   bool enc_first = turn++ % 2 == 0;
                                   for (bool enc : {enc_first, !enc_first}) {
                                     chunk.clear();
                                     fill((*streams)[enc], chunk);
                                     auto t0 = std::chrono::steady_clock::now();
                                     if (auto e = upsert(caches[enc]->conn, chunk)) st.SkipWithError(e->text.c_str());
                                     double s = seconds_since(t0);
                                     seconds[enc] += s;
                                     if (enc) st.SetIterationTime(s);
                                   }
                                 }
                                 const double rows = static_cast<double>(st.iterations()) * 200;
                                 st.SetItemsProcessed(st.iterations() * 200);
                                 st.counters["enc_rows_per_s"] = seconds[1] > 0 ? rows / seconds[1] : 0;
                                 st.counters["plain_rows_per_s"] = seconds[0] > 0 ? rows / seconds[0] : 0;
                                 st.counters["ratio"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(calls)
      ->Repetitions(repetitions);
}

void register_all() {
  const std::int64_t largest = *std::max_element(g_sizes.begin(), g_sizes.end());
  for (std::int64_t n : g_sizes) {
    // Five repetitions at the size the goals are judged on for the writes that leave the cache's
    // size as it is; new rows grow it, so they run once.
    const int reps = n == largest ? 5 : 1;
    // First, before the writes below grow the two caches by different amounts.
    register_first_search(n);
    register_searches(n);
    register_reads(n);
    const std::string size = std::to_string(n);
    // Writes last, after both modes' reads: they change the caches the reads measured. Each
    // repetition starts from settled logs (the ones before copied back), so no write pays for
    // another's, and runs a fixed count of calls that fills the log about three times over, so the
    // copies back into the file (see kCheckpointFrames in the cache) fall into its time about as
    // often as in use, the same number of times in every run. New rows go last: they grow the
    // caches.
    // An update as the client sends one: cached messages edited in place, each keeping its
    // conversation, sequence number and time. About 80 log frames a call.
    register_write("upsert_update/" + size, n, 10, 400, reps, [n](Stream& g, std::vector<MsgRowIn>& chunk) {
      const auto& keys = rows_of(n);
      std::int64_t base = static_cast<std::int64_t>(g.r() % static_cast<std::uint64_t>(n - 200));
      for (std::int64_t i = base; i < base + 200; ++i) {
        const MsgRowIn& k = keys[static_cast<std::size_t>(i)];
        chunk.push_back(message(write_words(), g.r, "m" + std::to_string(i), k.conv_id, k.seq, i * 7));
      }
    });
    // Pages of cached rows sent again, as a reconnect's backfill does: most rows as they are,
    // one in ten with a new wire (a reaction, a status), one in fifty edited. About 30 log
    // frames a call.
    register_write("upsert_refetch/" + size, n, 11, 1000, reps, [n](Stream& g, std::vector<MsgRowIn>& chunk) {
      const std::vector<MsgRowIn>& rows = rows_of(n);
      std::size_t base = static_cast<std::size_t>(g.r() % static_cast<std::uint64_t>(n - 200));
      for (std::size_t i = base; i < base + 200; ++i) {
        MsgRowIn m = rows[i];
        if (g.r() % 10 == 0) m.wire += " ";  // stands for a changed reaction list
        if (g.r() % 50 == 0) m.body = m.body_norm = write_words().sentence(g.r) + " " + std::to_string(g.round);
        chunk.push_back(std::move(m));
      }
      ++g.round;
    });
    // As the backfill sends them: one page of one conversation per call. About 70 log frames a
    // call.
    register_write("upsert_new/" + size, n, 9, 450, 1, [n](Stream& g, std::vector<MsgRowIn>& chunk) {
      std::string conv = "c" + std::to_string(1 + g.round++ % 150);
      for (int i = 0; i < 200; ++i, ++g.next)
        chunk.push_back(
            message(write_words(), g.r, "new" + std::to_string(g.next), conv, 1000000 + g.next, n * 7 + g.next));
    });
  }
  // Creating a cache, and recreating one over a file that is not one, the two modes in turns.
  benchmark::RegisterBenchmark("open_create",
                               [](benchmark::State& st) {
                                 std::function<double()> ops[2];
                                 for (bool enc : {false, true})
                                   ops[enc] = [path = g_root + "/create-" + mode(enc) + ".db", enc] {
                                     delete_files_at(path);
                                     return time_of([&] { Conn c = open_or_die(path, enc); });
                                   };
                                 in_turns(st, ops);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("open_recovery",
                               [](benchmark::State& st) {
                                 const std::string garbage(64 * 1024, '\x5a');
                                 std::function<double()> ops[2];
                                 for (bool enc : {false, true})
                                   ops[enc] = [path = g_root + "/recover-" + mode(enc) + ".db", enc, &garbage] {
                                     delete_files_at(path);
                                     std::ofstream(path, std::ios::binary) << garbage;
                                     return time_of([&] { Conn c = open_or_die(path, enc); });
                                   };
                                 in_turns(st, ops);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Prints the runs as usual, then the encrypted/plain ratio of every figure and the goals.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) ++failed_;
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string& name = r.run_name.function_name;
      auto& s = samples_[name];
      s["time"].push_back(r.GetAdjustedRealTime());
      for (const auto& [k, c] : r.counters) s[k].push_back(c.value);
      unit_[name] = benchmark::GetTimeUnitString(r.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A figure measured in several repetitions is their median.
    for (const auto& [name, measures] : samples_)
      for (const auto& [measure, values] : measures) figures_[name][measure] = median(values);
    // A figure measured in turns holds both modes' (enc_* and plain_*, see in_turns): they become
    // its /enc and /plain figures, the mean of the calls as the time in the figure's unit.
    std::map<std::string, Figures> split;
    for (const auto& [name, f] : figures_) {
      if (f.find("enc_mean_s") == f.end()) continue;
      const std::string& unit = unit_[name];
      const double per_second = unit == "ns" ? 1e9 : unit == "us" ? 1e6 : unit == "ms" ? 1e3 : 1;
      for (bool enc : {true, false}) {
        const std::string to = name + "/" + mode(enc);
        const std::string prefix = std::string(mode(enc)) + "_";
        unit_[to] = unit;
        Figures& out = split[to];
        for (const auto& [measure, v] : f) {
          bool own = measure.rfind("enc_", 0) == 0 || measure.rfind("plain_", 0) == 0;
          if (!own && measure != "time")
            out[measure] = v;  // one for both (total, gaps)
          else if (measure.rfind(prefix, 0) == 0 && measure != prefix + "mean_s")
            out[measure.substr(prefix.size())] = v;
        }
        out["time"] = f.at(prefix + "mean_s") * per_second;
      }
    }
    for (auto& [name, f] : split) figures_[name] = std::move(f);
    std::printf("\n%-38s %-15s %14s %14s %8s  %s\n", "figure", "measure", "encrypted", "plain", "ratio", "goal");
    for (const auto& [name, enc] : figures_) {
      auto pos = name.rfind("/enc");
      if (pos == std::string::npos || pos + 4 != name.size()) continue;
      std::string base = name.substr(0, pos);
      auto plain = figures_.find(base + "/plain");
      if (plain == figures_.end()) continue;
      for (const auto& [measure, v] : enc) {
        if (measure == "total" || measure == "gaps") continue;
        auto p = plain->second.find(measure);
        if (p == plain->second.end() || p->second == 0) continue;
        // Throughput: higher is better, so the ratio is plain over encrypted.
        bool rate = measure == "items_per_second";
        double ratio = rate ? p->second / v : v / p->second;
        std::string label = measure == "time" ? "time (" + unit_[name] + ")" : measure;
        std::printf("%-38s %-15s %14.3f %14.3f %8.2f  %s\n", base.c_str(), label.c_str(), v, p->second, ratio,
                    ratio <= 1.3 ? "ok" : "RATIO > 1.3");
      }
    }
    // The writes, measured in turns: the median of the repetitions' encrypted/plain ratios.
    std::printf("\n%-38s %14s %14s %10s  %s\n", "write", "enc rows/s", "plain rows/s", "enc/plain", "goal");
    for (const auto& [name, f] : figures_) {
      auto e = f.find("enc_rows_per_s"), p = f.find("plain_rows_per_s"), r = f.find("ratio");
      if (e == f.end() || p == f.end() || r == f.end()) continue;
      std::printf("%-38s %14.0f %14.0f %10.2f  %s\n", name.c_str(), e->second, p->second, r->second,
                  r->second >= kWriteGoal ? "ok" : "RATIO < 0.8");
    }
    table();
  }

 private:
  using Figures = std::map<std::string, double>;

  const double* find(const std::string& name, const std::string& measure) const {
    auto f = figures_.find(name);
    if (f == figures_.end()) return nullptr;
    auto v = f->second.find(measure);
    return v == f->second.end() ? nullptr : &v->second;
  }

  // The goals at the largest size measured, as rows of the ./x bench table: each figure as a ratio
  // to plain SQLite in the same run, with the two values beside it.
  void table() const {
    const char* path = std::getenv("VELMORA_BENCH_TABLE");
    std::FILE* out = path ? std::fopen(path, "a") : nullptr;
    if (!out) return;
    std::string n = std::to_string(g_sizes.empty() ? 0 : *std::max_element(g_sizes.begin(), g_sizes.end()));
    char text[160];
    auto row = [&](const std::string& figure, const char* goal, bool measured, bool holds) {
      std::fprintf(out, "%s\t%s\t%s\t%s\n", figure.c_str(), goal, measured ? text : "not measured",
                   measured && holds ? "yes" : "no");
    };
    const double* first = find("search_first_after_open/prefix1/" + n, "enc_median_ms");
    const double* first_plain = find("search_first_after_open/prefix1/" + n, "plain_median_ms");
    bool have = first && first_plain && *first_plain > 0;
    double ratio = have ? *first / *first_plain : 0;
    if (have) std::snprintf(text, sizeof text, "%.2f x (%.1f vs %.1f ms)", ratio, *first, *first_plain);
    row("message cache: first search after open / plain, " + n + " msgs", "<= 1.5 x", have, ratio <= 1.5);
    for (const char* kind : {"upsert_update", "upsert_refetch", "upsert_new"}) {
      const std::string name = std::string(kind) + "/" + n;
      const double* enc = find(name, "enc_rows_per_s");
      const double* plain = find(name, "plain_rows_per_s");
      const double* r = find(name, "ratio");
      have = enc && plain && r;
      if (have) std::snprintf(text, sizeof text, "%.2f x (%.0f vs %.0f rows/s)", *r, *enc, *plain);
      row(std::string("message cache: ") + kind + " / plain, " + n + " msgs", ">= 0.8 x", have,
          have && *r >= kWriteGoal);
    }
    // The p95 of the search kind furthest from plain's.
    double worst = 0;
    std::string worst_text;
    for (const auto& [name, f] : figures_) {
      const std::string tail = "/" + n + "/enc";
      if (name.rfind("search/", 0) != 0 || name.size() < tail.size() ||
          name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        continue;
      const std::string base = name.substr(0, name.size() - 4);
      const double* enc = find(name, "p95_ms");
      const double* plain = find(base + "/plain", "p95_ms");
      if (!enc || !plain || *plain <= 0 || *enc / *plain < worst) continue;
      worst = *enc / *plain;
      const std::string kind = base.substr(7, base.size() - 7 - n.size() - 1);  // between "search/" and "/<n>"
      std::snprintf(text, sizeof text, "%.2f x (%s: %.1f vs %.1f ms)", worst, kind.c_str(), *enc, *plain);
      worst_text = text;
    }
    std::snprintf(text, sizeof text, "%s", worst_text.c_str());
    row("message cache: search p95 / plain, worst kind, " + n + " msgs", "<= 1.3 x", !worst_text.empty(), worst <= 1.3);
    std::string failed = std::to_string(failed_) + " failed";
    std::snprintf(text, sizeof text, "%s", failed_ ? failed.c_str() : "all equal");
    row("message cache: answers as the reference, every kind and size", "all equal", true, failed_ == 0);
    std::fclose(out);
  }
  int failed_ = 0;

  std::map<std::string, Figures> figures_;
  std::map<std::string, std::map<std::string, std::vector<double>>> samples_;
  std::map<std::string, std::string> unit_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  bool keep = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") {  // leave the caches on disk for a look with other tools
      keep = true;
      continue;
    }
    if (a.rfind("--sizes=", 0) == 0) {
      g_sizes.clear();
      std::string list = a.substr(8);
      for (std::size_t p = 0; p <= list.size();) {
        auto q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        g_sizes.push_back(std::stoll(list.substr(p, q - p)));
        p = q + 1;
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  char tmpl[] = "/tmp/msgdb-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  register_all();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_caches.clear();
  std::error_code ec;
  if (keep) {
    std::printf("caches kept in %s (key %s)\n", g_root.c_str(), kKey.c_str());
  } else {
    fs::remove_all(g_root, ec);
  }
  return 0;
}
