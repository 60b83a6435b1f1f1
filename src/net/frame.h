// The reply frame of api_fetch: u32 little-endian head length, the compact JSON head, the body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/client.h"
#include "shell/app.h"

namespace velmora::net {

// The standard reason phrase of a status, or "".
std::string_view status_text(long status);
// Whether every byte is a tab or in 0x20..0x7E.
bool visible_ascii(std::string_view value);
// The pairs of an answer grouped by name in first-seen order, values in arrival order; pairs
// whose value is not visible ASCII are left out.
HeaderList response_headers(const HeaderList& raw);
shell::Bytes encode_frame(long status, std::string_view status_text, const HeaderList& headers, const std::string& url,
                          std::string_view body);
// The frame without its body, with room for body_reserve more bytes: the body is appended as it
// arrives, so a large answer is not copied once more.
shell::Bytes encode_frame_head(long status, std::string_view status_text, const HeaderList& headers,
                               const std::string& url, std::size_t body_reserve);

}  // namespace velmora::net
