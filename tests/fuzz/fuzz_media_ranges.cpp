// The media scheme's header readers (Range from the web view, Content-Range from the server)
// and the cache name rule that keeps file ids out of paths, with properties of what they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/blockcache.h"

namespace m = velmora::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  (void)m::parse_range(text);
  (void)m::parse_content_range(text);

  // Only ASCII digits, with one optional leading "+", and the value they spell.
  if (auto n = m::parse_u64(text)) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) std::abort();
    std::uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') std::abort();
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v != *n) std::abort();
  }

  // An accepted name, and the block and size keys made from it, never leave the cache folder.
  if (m::valid_cache_name(text)) {
    if (text.empty()) std::abort();
    for (const std::string& key : {text, m::disk_key(text, 3), m::meta_key(text)})
      if (key.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) std::abort();
  }

  // Block lengths never exceed a block and add up to the total.
  std::uint64_t total = size * 997;
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i * m::kBlockSize < total; ++i) {
    std::uint64_t len = m::expected_block_length(i, total);
    if (len == 0 || len > m::kBlockSize) std::abort();
    sum += len;
  }
  if (sum != total) std::abort();
  return 0;
}
