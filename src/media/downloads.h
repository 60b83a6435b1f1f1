// Downloads to the Downloads folder (download_to_file with progress and cancellation), names that
// never overwrite an existing file, save_to_downloads, reveal_in_folder; and the running
// downloads' cancellation tokens by download id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::media {

struct Downloads {
  std::mutex mu;
  std::map<std::string, std::stop_source> running;
};

inline constexpr std::uint64_t kProgressStep = 262'144;

char sanitize_filename(char c);
// The first name in the Downloads folder at which nothing exists, or an error text.
std::variant<std::string, std::string> resolve_downloads_path(shell::App& app, const std::string& name);

// A new file created exclusively under the first free name (a name taken meanwhile is skipped).
struct CreatedFile {
  int fd = -1;
  std::string path;
  std::string error;  // set when fd < 0
};
CreatedFile create_in_downloads(shell::App& app, const std::string& name);

struct DownloadRequest {
  std::string id, url, name;
  std::map<std::string, std::string> headers;
};
// The saved path, none when cancelled, or the error text; done runs once, on any thread.
using DownloadDone = std::function<void(std::variant<std::optional<std::string>, std::string>)>;
void download_to_file(shell::App& app, DownloadRequest req, DownloadDone done);
void download_cancel(shell::App& app, const std::string& id);
std::variant<std::string, std::string> save_to_downloads(shell::App& app, const std::string& name,
                                                         const std::vector<std::uint8_t>& data);
std::optional<std::string> reveal_in_folder(shell::App& app, const std::string& path);

void register_download_commands(app::Dispatcher& d);

}  // namespace velmora::media
