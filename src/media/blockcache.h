// Pure pieces of the media pipeline: range and content-range parsing, block assembly, block
// file names and the cache name rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/streams.h"

namespace velmora::media {

inline constexpr std::uint64_t kBlockSize = 2ull << 20;  // 0x200000
inline constexpr int kBlockShift = 21;
inline constexpr std::uint64_t kWindowCap = 0x3FFFFF;  // one answer carries at most 4 MiB

struct RangeSpec {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  bool operator==(const RangeSpec&) const = default;
};

struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
  bool operator==(const ContentRange&) const = default;
};

// ASCII digits with at most one leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);
RangeSpec parse_range(const std::optional<std::string>& header);
std::optional<ContentRange> parse_content_range(std::string_view text);
// The bytes start..end (inclusive) from consecutive blocks beginning at index first, or none
// when they do not cover the range.
std::optional<std::vector<std::uint8_t>> assemble(std::uint64_t first, const std::vector<Block>& blocks,
                                                  std::uint64_t start, std::uint64_t end);
std::string disk_key(const std::string& file_id, std::uint64_t index);
std::string meta_key(const std::string& file_id);
// Non-empty, only A-Z, a-z, 0-9, "-", "." and "_".
bool valid_cache_name(std::string_view name);
// Every byte a tab or in 0x20..0x7E.
bool visible_ascii(std::string_view text);
// The length a block of a file of that total must have: 2 MiB, or the rest for the last block.
std::uint64_t expected_block_length(std::uint64_t index, std::uint64_t total);

}  // namespace velmora::media
