// Uploads to pre-signed URLs (upload_to_url: raw body, x-up-* headers, progress per 64 KiB chunk)
// and read_file_for_upload.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::net {
class Client;
struct ClientOptions;
}  // namespace velmora::net

namespace velmora::media {

inline constexpr std::size_t kUploadChunk = 65'536;
inline constexpr std::uint64_t kUploadFileCap = 536'870'912;

// The upload client: the media client's 10 s connect and 30 s no-progress limits, so a stalled
// target frees its upload slot instead of holding it for ever.
net::Client& upload_client();
// Tests shorten the limits (the first call wins).
void set_upload_client_options(const net::ClientOptions& opts);

// The HTTP status, or an error text; done runs once, on any thread.
using UploadDone = std::function<void(std::variant<long, std::string>)>;
void upload_to_url(shell::App& app, const shell::Headers& headers, const shell::Bytes* body, UploadDone done);
std::variant<std::vector<std::uint8_t>, std::string> read_file_for_upload(const std::string& path);

void register_upload_commands(app::Dispatcher& d);

}  // namespace velmora::media
