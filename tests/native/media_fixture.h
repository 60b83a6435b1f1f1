// Shared pieces of the media tests: the generated object content the workspace server's storage
// host also serves, block files laid out as the pipeline writes them, and scheme requests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/builder.h"
#include "shell/headless/headless_app.h"

namespace velmora::test {

inline std::uint8_t object_byte(std::uint64_t i) {
  return static_cast<std::uint8_t>((i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24) ^ (i >> 32)) & 0xff);
}

inline std::vector<std::uint8_t> object_bytes(std::uint64_t start, std::uint64_t end_inclusive) {
  std::vector<std::uint8_t> out;
  out.reserve(end_inclusive - start + 1);
  for (std::uint64_t i = start; i <= end_inclusive; ++i) out.push_back(object_byte(i));
  return out;
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string media_dir_of(const std::string& root) {
  return root + "/cache/media";
}

// Block files and the total of a file of `total` bytes, as a finished earlier run left them.
inline void lay_out_blocks(const std::string& root, const std::string& id, std::uint64_t total) {
  std::string dir = media_dir_of(root);
  ::mkdir((root + "/cache").c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  for (std::uint64_t i = 0; i * (2ull << 20) < total; ++i) {
    std::uint64_t s = i * (2ull << 20), e = std::min<std::uint64_t>(total, s + (2ull << 20)) - 1;
    write_file(dir + "/" + id + "_b" + std::to_string(i), object_bytes(s, e));
  }
  std::string t = std::to_string(total);
  write_file(dir + "/" + id + "_bmeta", std::vector<std::uint8_t>(t.begin(), t.end()));
}

inline shell::SchemeResponse media_get(shell::headless::HeadlessApp& app, const std::string& path,
                                       std::optional<std::string> range = std::nullopt) {
  shell::SchemeRequest req;
  req.method = "GET";
  req.uri = "velmora-media://localhost/" + path;
  if (range) req.headers.set("Range", *range);
  req.window = "main";
  return app.scheme_request("velmora-media", std::move(req));
}

inline std::optional<std::string> header_of(const shell::SchemeResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.header_lines)
    if (n == name) return v;
  return std::nullopt;
}

inline std::string body_text(const shell::SchemeResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

}  // namespace velmora::test
