// Message cache benchmark: every operation on the encrypted cache and on the same schema in plain
// SQLite from the same library (no key), at 10k, 100k and 300k messages, with the ratio of the two
// printed at the end. Goals: ratio at most 1.3 everywhere, upsert at least 50,000 rows/s, search
// p95 at most 50 ms at 300k messages, the first broad search after an open at most 100 ms at 300k
// and within 1.5 x plain.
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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "msgdb/dbfile.h"
#include "msgdb/queries.h"

namespace fs = std::filesystem;
using namespace velmora::msgdb;

namespace {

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

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

// Each timed call is also a latency sample.
template <typename F>
void timed(benchmark::State& state, F&& f, bool keep_latency = false) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = seconds_since(t0);
    state.SetIterationTime(s);
    if (keep_latency) ms.push_back(s * 1000);
  }
  if (keep_latency) percentiles(state, ms);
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

// The words of the write benchmarks' texts.
const Words& write_words() {
  static const Words words;
  return words;
}

// One write figure: calls of 200 rows made by fill (untimed), each upsert timed, from a settled
// log, a fixed number of calls, repeated `repetitions` times (each from a settled log); the
// figure is the repetitions' median, as the machine's load moves one repetition's rate by a fifth
// either way.
void register_write(const std::string& name, std::int64_t n, bool enc, std::uint64_t seed, int calls, int repetitions,
                    std::function<void(Stream&, std::vector<MsgRowIn>&)> fill) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [n, enc, fill, g = std::make_shared<Stream>(seed)](benchmark::State& st) {
                                 Cache& c = settled(n, enc);
                                 std::vector<MsgRowIn> chunk;
                                 for (auto _ : st) {
                                   chunk.clear();
                                   fill(*g, chunk);
                                   auto t0 = std::chrono::steady_clock::now();
                                   if (auto e = upsert(c.conn, chunk)) st.SkipWithError(e->text.c_str());
                                   st.SetIterationTime(seconds_since(t0));
                                 }
                                 st.SetItemsProcessed(st.iterations() * 200);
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
    for (bool enc : {true, false}) {
      std::string tail = "/" + std::to_string(n) + "/" + mode(enc);
      for (const SearchKind& k : searches()) {
        for (bool in_conv : {false, true}) {
          std::string name = std::string("search/") + k.name + (in_conv ? "_conv" : "") + tail;
          benchmark::RegisterBenchmark(
              name.c_str(),
              [n, enc, k, in_conv](benchmark::State& st) {
                Cache& c = cache(n, enc);
                std::optional<std::string> conv;
                if (in_conv) conv = "c0";
                std::int64_t total = 0;
                search(c.conn, k.query, conv, 50, 0);  // warm-up: pages and statements cached
                timed(
                    st,
                    [&] {
                      auto r = search(c.conn, k.query, conv, 50, 0);
                      if (!r.ok())
                        st.SkipWithError(r.error.text.c_str());
                      else
                        total = r.value->total;
                    },
                    true);
                st.counters["total"] = static_cast<double>(total);
                auto mine = search(c.conn, k.query, conv, 200, 0);
                // The plain statements with a conversation filter take seconds on the big caches (the
                // planner walks the conversation and re-runs the query per row); checked all the same.
                if (!same_answer(mine, search_reference(c.conn, k.query, conv, 200, 0)))
                  st.SkipWithError("search answers differently from the count and page statements");
                if (enc && !same_answer(mine, search(cache(n, false).conn, k.query, conv, 200, 0)))
                  st.SkipWithError("encrypted and plain answers differ");
              })
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond)
              ->Iterations(n >= 300000 ? 100 : 200);  // enough samples for a p95
        }
      }
      benchmark::RegisterBenchmark(("latest_page" + tail).c_str(),
                                   [n, enc](benchmark::State& st) {
                                     Cache& c = cache(n, enc);
                                     timed(st, [&] { benchmark::DoNotOptimize(latest_page(c.conn, "c0", 50)); });
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(
          ("range" + tail).c_str(),
          [n, enc](benchmark::State& st) {
            Cache& c = cache(n, enc);
            std::mt19937 r(1);
            std::int64_t hi = std::min(n, kBigConvRows) - 50;
            timed(st, [&] {
              std::int64_t from =
                  98 + static_cast<std::int64_t>(r() % static_cast<std::uint32_t>(std::max<std::int64_t>(hi - 98, 1)));
              benchmark::DoNotOptimize(range(c.conn, "c0", from, from + 40));
            });
          })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(
          ("get_by_id" + tail).c_str(),
          [n, enc](benchmark::State& st) {
            Cache& c = cache(n, enc);
            std::mt19937 r(2);
            timed(st, [&] { benchmark::DoNotOptimize(get_by_id(c.conn, "m" + std::to_string(r() % n))); });
          })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("gaps" + tail).c_str(),
                                   [n, enc](benchmark::State& st) {
                                     Cache& c = cache(n, enc);
                                     std::size_t found = 0;
                                     timed(st, [&] {
                                       auto g = gaps(c.conn, "c0");
                                       found = g.ok() ? g.value->size() : 0;
                                     });
                                     st.counters["gaps"] = static_cast<double>(found);
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("bytes_per_message" + tail).c_str(),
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
      benchmark::RegisterBenchmark(("open_existing" + tail).c_str(),
                                   [n, enc](benchmark::State& st) {
                                     std::string path = cache(n, enc).path;
                                     timed(st, [&] { Conn c = open_or_die(path, enc); });
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      // Writes last: they change the cache the reads above measured. Each starts from a settled
      // log (the one before it copied back), so no write pays for another's, and runs a fixed
      // count of calls that fills the log about three times over, so the copies back into the
      // file (see kCheckpointFrames in the cache) fall into its time about as often as in use,
      // the same number of times in every run. New rows go last: they grow the cache.
      // An update as the client sends one: cached messages edited in place, each keeping its
      // conversation, sequence number and time. About 80 log frames a call.
      register_write("upsert_update" + tail, n, enc, 10, 400, reps, [n](Stream& g, std::vector<MsgRowIn>& chunk) {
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
      register_write("upsert_refetch" + tail, n, enc, 11, 1000, reps, [n](Stream& g, std::vector<MsgRowIn>& chunk) {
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
      register_write("upsert_new" + tail, n, enc, 9, 450, 1, [n](Stream& g, std::vector<MsgRowIn>& chunk) {
        std::string conv = "c" + std::to_string(1 + g.round++ % 150);
        for (int i = 0; i < 200; ++i, ++g.next)
          chunk.push_back(
              message(write_words(), g.r, "new" + std::to_string(g.next), conv, 1000000 + g.next, n * 7 + g.next));
      });
    }
  }
  for (bool enc : {true, false}) {
    std::string tail = std::string("/") + mode(enc);
    benchmark::RegisterBenchmark(("open_create" + tail).c_str(),
                                 [enc](benchmark::State& st) {
                                   std::string path = g_root + "/create-" + mode(enc) + ".db";
                                   for (auto _ : st) {
                                     delete_files_at(path);
                                     auto t0 = std::chrono::steady_clock::now();
                                     { Conn c = open_or_die(path, enc); }
                                     st.SetIterationTime(seconds_since(t0));
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("open_recovery" + tail).c_str(),
                                 [enc](benchmark::State& st) {
                                   std::string path = g_root + "/recover-" + mode(enc) + ".db";
                                   const std::string garbage(64 * 1024, '\x5a');
                                   for (auto _ : st) {
                                     delete_files_at(path);
                                     std::ofstream(path, std::ios::binary) << garbage;
                                     auto t0 = std::chrono::steady_clock::now();
                                     { Conn c = open_or_die(path, enc); }
                                     st.SetIterationTime(seconds_since(t0));
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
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
        std::string goal = ratio <= 1.3 ? "ok" : "RATIO > 1.3";
        if (rate && v < 50000) goal += ", below 50,000 rows/s";
        if (measure == "p95_ms" && base.rfind("search/", 0) == 0 && base.find("/300000") != std::string::npos && v > 50)
          goal += ", p95 above 50 ms";
        std::string label = measure == "time" ? "time (" + unit_[name] + ")" : measure;
        std::printf("%-38s %-15s %14.3f %14.3f %8.2f  %s\n", base.c_str(), label.c_str(), v, p->second, ratio,
                    goal.c_str());
      }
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

  // The goals at the largest size measured, as rows of the ./x bench table.
  void table() const {
    const char* path = std::getenv("VELMORA_BENCH_TABLE");
    std::FILE* out = path ? std::fopen(path, "a") : nullptr;
    if (!out) return;
    std::string n = std::to_string(g_sizes.empty() ? 0 : *std::max_element(g_sizes.begin(), g_sizes.end()));
    char buf[64];
    auto row = [&](const std::string& figure, const char* goal, const double* v, const char* fmt, bool holds) {
      if (v) std::snprintf(buf, sizeof buf, fmt, *v);
      std::fprintf(out, "%s\t%s\t%s\t%s\n", figure.c_str(), goal, v ? buf : "not measured", v && holds ? "yes" : "no");
    };
    const double* first = find("search_first_after_open/prefix1/" + n, "enc_median_ms");
    const double* first_plain = find("search_first_after_open/prefix1/" + n, "plain_median_ms");
    row("message cache: first search after open, " + n + " msgs", "<= 100 ms", first, "%.1f ms",
        first && *first <= 100);
    double first_ratio = first && first_plain && *first_plain > 0 ? *first / *first_plain : 0;
    row("message cache: first search after open / plain", "<= 1.5 x", first_ratio > 0 ? &first_ratio : nullptr,
        "%.2f x", first_ratio <= 1.5);
    for (const char* kind : {"upsert_update", "upsert_refetch", "upsert_new"}) {
      const double* rate = find(std::string(kind) + "/" + n + "/enc", "items_per_second");
      row(std::string("message cache: ") + kind + ", " + n + " msgs", ">= 50000 rows/s", rate, "%.0f rows/s",
          rate && *rate >= 50000);
    }
    // The slowest p95 over every search kind.
    double worst = 0;
    bool any = false;
    for (const auto& [name, f] : figures_) {
      if (name.rfind("search/", 0) != 0 || name.find("/" + n + "/enc") == std::string::npos) continue;
      if (auto p = f.find("p95_ms"); p != f.end()) {
        worst = std::max(worst, p->second);
        any = true;
      }
    }
    row("message cache: search p95, worst kind, " + n + " msgs", "<= 50 ms", any ? &worst : nullptr, "%.1f ms",
        worst <= 50);
    std::string failed = std::to_string(failed_) + " failed";
    std::fprintf(out, "%s\t%s\t%s\t%s\n", "message cache: answers as the reference, every kind and size", "all equal",
                 failed_ ? failed.c_str() : "all equal", failed_ ? "no" : "yes");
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
