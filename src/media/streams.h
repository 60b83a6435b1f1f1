// State of the velmora-media scheme: registered streams, usage counters and the block pipeline's
// caches (total sizes, in-flight blocks, memory blocks, the prefetch slot).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::media {

struct MediaEntry {
  std::string url;
  std::string auth;
  std::string mime;
  std::optional<std::string> resolved;
};

struct MediaStreams {
  std::mutex mu;
  std::map<std::string, MediaEntry> streams;
};

struct MediaStats {
  std::atomic<std::uint64_t> requests{0}, upstream_requests{0}, upstream_bytes{0}, api_resolves{0}, ram_hits{0},
      disk_hits{0}, prefetches{0};
};

// An immutable block shared by the memory cache, requests and disk writers.
using Block = std::shared_ptr<const std::vector<std::uint8_t>>;
using BlockKey = std::pair<std::string, std::uint64_t>;

struct BlockKeyHash {
  std::size_t operator()(const BlockKey& k) const noexcept {
    return std::hash<std::string>()(k.first) ^ (std::hash<std::uint64_t>()(k.second) * 0x9E3779B97F4A7C15ull);
  }
};

// Byte-budgeted LRU of blocks; the block just stored always stays.
struct BlockLru {
  std::deque<BlockKey> order;
  std::unordered_map<BlockKey, Block, BlockKeyHash> blocks;
  std::uint64_t used_bytes = 0;
  std::uint64_t max_bytes = 64ull << 20;

  std::optional<Block> get(const BlockKey& key);
  void put(const BlockKey& key, Block block);
  void clear();
};

// A mutex guarding no data whose waiters queue continuations instead of blocking a thread, so a
// request waiting for another's fetch of the same block holds no worker.
class AsyncMutex {
 public:
  // Runs fn once the mutex is held (at once when free, else when the holder before releases).
  void lock(std::function<void()> fn);
  // Hands the mutex to the next waiter (run through resume), or frees it.
  void unlock(const std::function<void(std::function<void()>)>& resume);

 private:
  std::mutex mu_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

// Completions that arrive from outside the task pool (the HTTP clients' threads) run inside
// run(); once the pool shuts down kill() waits for those in progress and refuses later ones.
class Lifeline {
 public:
  template <typename F>
  bool run(F&& f) {
    if (depth() > 0) {  // already inside, up this thread's stack
      f();
      return true;
    }
    std::shared_lock lk(mu_);
    if (!alive_) return false;
    ++depth();
    try {
      f();
    } catch (...) {
      --depth();
      throw;
    }
    --depth();
    return true;
  }
  void kill() {
    {
      std::unique_lock lk(mu_);
      alive_ = false;
    }
    // Work still in flight lets go of what it holds, so nothing stays tied up in its callbacks.
    std::vector<std::weak_ptr<Abandonable>> watched;
    {
      std::lock_guard lk(watch_mu_);
      watched.swap(watched_);
    }
    for (auto& w : watched)
      if (auto a = w.lock()) a->abandon();
  }

  // Work abandoned when the lifeline is killed (a fetch whose completion will be refused).
  struct Abandonable {
    virtual ~Abandonable() = default;
    virtual void abandon() = 0;
  };
  void watch(const std::shared_ptr<Abandonable>& a) {
    std::lock_guard lk(watch_mu_);
    if (watched_.size() >= 64) std::erase_if(watched_, [](const std::weak_ptr<Abandonable>& w) { return w.expired(); });
    watched_.push_back(a);
  }

 private:
  static int& depth() {
    thread_local int d = 0;
    return d;
  }
  std::shared_mutex mu_;
  bool alive_ = true;
  std::mutex watch_mu_;
  std::vector<std::weak_ptr<Abandonable>> watched_;
};

struct PrefetchSlot {
  std::string file_id;
  std::uint64_t index = 0;
  std::stop_source token;
};

struct MediaBlocks {
  MediaBlocks() = default;
  std::mutex totals_mu;
  std::unordered_map<std::string, std::uint64_t> totals;
  std::mutex inflight_mu;
  std::unordered_map<BlockKey, std::shared_ptr<AsyncMutex>, BlockKeyHash> inflight;
  std::mutex lru_mu;
  BlockLru lru;
  std::mutex prefetch_mu;
  std::optional<PrefetchSlot> prefetch;
  // Advanced by clear_media_ram: a fetch begun under an older generation stores nothing.
  std::atomic<std::uint64_t> generation{0};
  // Block and size writes waiting on the blocking pool; beyond the bound a block stays in memory.
  std::atomic<unsigned> pending_writes{0};
  std::shared_ptr<Lifeline> life = std::make_shared<Lifeline>();
};

}  // namespace velmora::media
