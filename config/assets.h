// The embedded asset table: the front end's files, Brotli-compressed at build time and linked
// into the executable, and the page server's lookup and fallback rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::config {

struct AssetEntry {
  std::string_view key;      // "/index.html", "/assets/<name>"
  const std::uint8_t* data;  // Brotli-compressed bytes
  std::size_t size;
  std::size_t raw_size;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<AssetEntry> entries);  // sorted by key inside
  // Decompressed bytes of a key; nullopt when absent or when the value fails to decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  const std::vector<AssetEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<AssetEntry> entries_;
};

struct ServedAsset {
  std::string path;  // the key that answered
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

// Answers a page request path by the fallback chain; empty bytes only if the page is missing.
ServedAsset serve_asset(const AssetTable& table, std::string_view path);
std::string mime_for_path(std::string_view path);
// Brotli decode; nullopt on malformed input.
std::optional<std::vector<std::uint8_t>> brotli_decode(const std::uint8_t* data, std::size_t size,
                                                       std::size_t size_hint);

// The table generated from the front-end build (assets_generated.cpp).
AssetTable embedded_assets();

}  // namespace velmora::config
