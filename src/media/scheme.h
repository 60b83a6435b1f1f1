// The media stream registry and the velmora-media scheme: registration, the usage counters and
// serve_media, which answers each request with at most 4 MiB assembled from 2 MiB blocks.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/builder.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::media {

inline constexpr const char* kMediaScheme = "velmora-media";

std::optional<std::string> media_stream_register(shell::App& app, const std::string& file_id, const std::string& url,
                                                 const std::string& auth, const std::string& mime);
shell::Json media_stream_stats(shell::App& app);
// Answers through done exactly once; continues on the task pool while blocks are fetched.
void serve_media(shell::App& app, const shell::SchemeRequest& req, std::function<void(shell::SchemeResponse)> done);
// The scheme handler the builder registers: spawns serve_media and returns.
void media_scheme_handler(shell::App& app, shell::SchemeRequest req, std::function<void(shell::SchemeResponse)> done);

void register_media_stream_commands(app::Dispatcher& d);

}  // namespace velmora::media
