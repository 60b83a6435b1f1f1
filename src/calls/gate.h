// Which page may capture what: the decision behind every capture request of a web view.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/capture.h"

namespace velmora::calls {

// The origin every page of the application is served from.
inline constexpr std::string_view kAppOrigin = "velmora-app://localhost/";

bool is_app_page(std::string_view uri);

// Grants a request only to a page of the app origin in a window that captures that kind:
// microphone in main (voice messages) and call-video, camera in call-video, display in
// call-video and call-compact (never with decision 0), device labels in call-compact and
// call-video.
bool capture_allowed(std::string_view label, std::string_view uri, platform::CaptureKind kind, std::int64_t decision);

// The windows whose pages may capture anything (the engine's media stream is switched on there).
bool window_captures(std::string_view label);

}  // namespace velmora::calls
