// Parses a command's JSON body. Inside argument values, an object that repeats a key is marked
// with the key kDuplicateMarker naming the repeated key, so record readers can refuse it (the
// parser itself keeps the last value).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace velmora::shell {

inline constexpr const char* kDuplicateMarker = "\x01duplicate";

// nullopt when the text is not JSON.
std::optional<Json> parse_json_args(std::string_view text);

}  // namespace velmora::shell
