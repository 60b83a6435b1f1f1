// Small file helpers shared by the settings file and the secrets: whole-file text reads with the
// system's error texts and a UTF-8 check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::lib {

struct TextRead {
  std::optional<std::string> text;   // none: the file does not exist
  std::optional<std::string> error;  // the system's error text
};

// Reads the whole file; content that is not UTF-8 is an error.
TextRead read_text_file(const std::string& path);

bool valid_utf8(std::string_view s);

// The system's text for an errno value ("Permission denied").
std::string system_error_text(int err);

}  // namespace velmora::lib
