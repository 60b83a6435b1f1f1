// Small file helpers shared by the settings file and the secrets: the data directory, whole-file
// text reads with the system's error texts and a UTF-8 check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {
class App;
}

namespace velmora::storage {

// A path under the data directory, or the error text that kept it from being made.
struct PathResult {
  std::optional<std::string> path;
  std::string error;
};

// The application's data directory, created when missing.
PathResult data_dir(shell::App& app);

struct TextRead {
  std::optional<std::string> text;   // none: the file does not exist
  std::optional<std::string> error;  // the system's error text
};

// Reads the whole file; content that is not UTF-8 is an error.
TextRead read_text_file(const std::string& path);

bool valid_utf8(std::string_view s);

// The system's text for an errno value ("Permission denied").
std::string system_error_text(int err);

}  // namespace velmora::storage
