/*
 * Supports serving byte ranges of files from fixed-size blocks: parsing range headers, keeping
 * recent blocks in memory, naming stored blocks and cutting a requested range out of consecutive
 * blocks. BlockLru pairs a map with an order list whose front is the least recently used key, and
 * it takes no lock itself. AsyncMutex queues callbacks instead of blocking threads.
 */
#include "media/blockcache.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora::media {

namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// A hit moves the key to the back of order, so even a read changes the cache.
std::optional<Block> BlockLru::get(const BlockKey& key) {
  auto it = blocks.find(key);
  if (it == blocks.end()) return std::nullopt;
  auto pos = std::find(order.begin(), order.end(), key);
  if (pos != order.end()) order.erase(pos);
  order.push_back(key);
  return it->second;
}

void BlockLru::put(const BlockKey& key, Block block) {
  std::uint64_t len = block ? block->size() : 0;
  // Passes a copy of block, so it is still intact for the replacement branch below.
  auto [it, inserted] = blocks.try_emplace(key, block);
  if (!inserted) {
    std::uint64_t old = it->second ? it->second->size() : 0;
    // The old size comes off first, or replacing a key would count it twice.
    used_bytes = used_bytes >= old ? used_bytes - old : 0;
    it->second = std::move(block);
    auto pos = std::find(order.begin(), order.end(), key);
    if (pos != order.end()) order.erase(pos);
  }
  used_bytes += len;
  order.push_back(key);
  // With a limit of 10 and two entries of 4, adding another 4 makes 12 and evicts the oldest,
  // leaving 8. The newest entry stays even if it alone exceeds the limit.
  while (used_bytes > max_bytes && order.size() > 1) {
    BlockKey front = order.front();
    order.pop_front();
    auto victim = blocks.find(front);
    if (victim == blocks.end()) continue;
    std::uint64_t vlen = victim->second ? victim->second->size() : 0;
    used_bytes = used_bytes >= vlen ? used_bytes - vlen : 0;
    blocks.erase(victim);
  }
}

void BlockLru::clear() {
  order.clear();
  blocks.clear();
  used_bytes = 0;
}

void AsyncMutex::lock(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (held_) {
      waiters_.push_back(std::move(fn));
      return;
    }
    held_ = true;
  }
  // Runs outside mu_, so fn may itself call lock or unlock without deadlocking.
  fn();
}

// Waiters go in arrival order. held_ stays true during a handover, so a newcomer cannot slip in
// ahead of the chosen waiter.
void AsyncMutex::unlock(const std::function<void(std::function<void()>)>& resume) {
  std::function<void()> next;
  {
    std::lock_guard lk(mu_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  resume(std::move(next));  // the mutex passes to that waiter still held
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Only the first range of a list counts. "bytes=5-9,20-30" gives 5 to 9 and "bytes=100-" gives 100
// with no end; a suffix form such as "bytes=-500" has no start and yields the default RangeSpec.
RangeSpec parse_range(const std::optional<std::string>& header) {
  if (!header) return {};
  std::string_view s = trim(*header);
  constexpr std::string_view kPrefix = "bytes=";
  if (s.substr(0, kPrefix.size()) != kPrefix) return {};
  s.remove_prefix(kPrefix.size());
  s = trim(s.substr(0, s.find(',')));
  auto dash = s.find('-');
  if (dash == std::string_view::npos) return {};
  auto start = parse_u64(trim(s.substr(0, dash)));
  if (!start) return {};
  return RangeSpec{*start, parse_u64(trim(s.substr(dash + 1)))};
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  std::string_view s = trim(text);
  constexpr std::string_view kPrefix = "bytes ";
  if (s.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  s.remove_prefix(kPrefix.size());
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = s.substr(0, slash), total = s.substr(slash + 1);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parse_u64(trim(range.substr(0, dash)));
  auto last = parse_u64(trim(range.substr(dash + 1)));
  auto size = parse_u64(trim(total));
  if (!first || !last || !size) return std::nullopt;
  return ContentRange{*first, *last, *size};
}

// Both start and end are inclusive offsets in the file, and blocks must be consecutive from index
// first. Starting in the first block and ending in the second copies the tail of one and the head
// of the other.
std::optional<std::vector<std::uint8_t>> assemble(std::uint64_t first, const std::vector<Block>& blocks,
                                                  std::uint64_t start, std::uint64_t end) {
  std::uint64_t base = first * kBlockSize;
  if (end < start || start < base) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end - start + 1, kWindowCap + 1)));
  std::uint64_t cursor = start;
  for (const Block& b : blocks) {
    std::uint64_t len = b ? b->size() : 0;
    // Also catches a null block, whose length is 0, before it is dereferenced. After a short block
    // the cursor lies below the next base, so a gap fails here instead of joining wrong bytes.
    if (cursor < base || cursor >= base + len) return std::nullopt;
    std::uint64_t stop = std::min(base + len, end + 1);
    out.insert(out.end(), b->begin() + static_cast<std::ptrdiff_t>(cursor - base),
               b->begin() + static_cast<std::ptrdiff_t>(stop - base));
    if (stop == end + 1) return out;
    cursor = base + len;
    base += kBlockSize;
  }
  // The blocks ran out before end was reached; a partial result is not returned.
  return std::nullopt;
}

std::string disk_key(const std::string& file_id, std::uint64_t index) {
  return file_id + "_b" + std::to_string(index);
}

std::string meta_key(const std::string& file_id) {
  return file_id + "_bmeta";
}

// Letters, digits, "-", "." and "_" only, so a name with a path separator is refused, as is an
// empty one.
bool valid_cache_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Tab and space pass, while line breaks and non-ASCII bytes fail; empty text passes.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// With a total of two and a half blocks, indexes 0 and 1 give a full block, 2 gives half and 3
// gives 0.
std::uint64_t expected_block_length(std::uint64_t index, std::uint64_t total) {
  std::uint64_t start = index * kBlockSize;
  if (start >= total) return 0;
  return std::min(kBlockSize, total - start);
}

}  // namespace velmora::media
