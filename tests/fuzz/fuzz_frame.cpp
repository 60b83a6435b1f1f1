// The API frame: an answer's status, raw header pairs, URL and body (any bytes) go through the
// header filter and the encoder, and the frame is read back as the page reads it: the head length,
// a JSON head, the body byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "net/frame.h"

using velmora::net::HeaderList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  long status = in.ConsumeIntegralInRange<long>(-1, 1000);
  HeaderList raw;
  std::size_t pairs = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < pairs; ++i) {
    std::string name = in.ConsumeRandomLengthString(64);
    raw.emplace_back(name, in.ConsumeRandomLengthString(256));
  }
  std::string url = in.ConsumeRandomLengthString(512);
  std::string body = in.ConsumeRemainingBytesAsString();

  HeaderList headers = velmora::net::response_headers(raw);
  if (headers.size() > raw.size()) std::abort();
  for (const auto& [n, v] : headers)
    if (!velmora::net::visible_ascii(v)) std::abort();

  auto frame = velmora::net::encode_frame(status, velmora::net::status_text(status), headers, url, body);
  if (frame.size() < 4) std::abort();
  std::uint32_t n = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<std::uint32_t>(frame[3]) << 24);
  if (4 + static_cast<std::size_t>(n) + body.size() != frame.size()) std::abort();
  std::string head(frame.begin() + 4, frame.begin() + 4 + n);
  auto j = nlohmann::json::parse(head, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j["status"] != status || !j["headers"].is_array() ||
      j["headers"].size() != headers.size() || !j["url"].is_string())
    std::abort();
  if (std::string(frame.begin() + 4 + n, frame.end()) != body) std::abort();
  return 0;
}
