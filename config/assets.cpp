// Asset lookup by key (binary search over the sorted table) and the page server's fallbacks.
#include "config/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace velmora::config {

// Sorting here is what lets get() use a binary search, whatever order the entries arrive in. Only
// the entries are stored: keys are views and data is a plain pointer, so the memory behind both
// has to outlive the table.
AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(), [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

// size_hint only picks the first buffer size; a wrong hint costs regrowth or slack, not
// correctness. With size 300 and hint 1000 the buffer starts at 1016 bytes and doubles to 2032 if
// the decoder asks for more room.
std::optional<std::vector<std::uint8_t>> brotli_decode(const std::uint8_t* data, std::size_t size,
                                                       std::size_t size_hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out(std::max<std::size_t>(size_hint, size) + 16);
  std::size_t avail_in = size, avail_out = out.size(), total = 0;
  const std::uint8_t* next_in = data;
  std::uint8_t* next_out = out.data();
  BrotliDecoderResult r;
  for (;;) {
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, &total);
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Resizing may move the buffer, so the write position is rebuilt from the count of bytes
      // already used instead of keeping the old pointer.
      std::size_t used = out.size() - avail_out;
      out.resize(out.size() * 2);
      next_out = out.data() + used;
      avail_out = out.size() - used;
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // Truncated input ends the loop asking for more input and is refused here, as are bytes left
  // over after a complete stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(total);
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a different key,
  // hence the equality test.
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decode(it->data, it->size, it->raw_size);
}

std::string mime_for_path(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2") || ends(".woff")) return "application/font-woff";
  if (ends(".wav")) return "audio/x-wav";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// "/settings/" becomes "settings" and tries "/settings", "/settings.html", "/settings/index.html"
// and then "/index.html". An unknown path therefore answers with the index page, and path and mime
// describe the key that was found, not the request.
ServedAsset serve_asset(const AssetTable& table, std::string_view path) {
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (auto bytes = table.get(key)) return {key, mime_for_path(key), std::move(*bytes)};
  }
  return {"/index.html", "text/html", {}};
}

}  // namespace velmora::config
