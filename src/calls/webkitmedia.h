// The web engine's capture switches of the hidden call-video window: capture without focus and
// without the re-prompt after inactive capture.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/capture.h"
#include "shell/app.h"

namespace velmora::calls {

// One log line: to standard error when error is set, else to standard output.
using LogLine = std::function<void(bool error, const std::string& line)>;
void log_to_std(bool error, const std::string& line);

// Switches the first feature whose key is exactly `key`; an error text otherwise.
std::optional<std::string> set_webkit_feature(platform::CaptureSwitches& sw, const platform::WebViewRef& view,
                                              const std::string& key, bool enabled);
std::optional<std::string> disable_capture_pregrant_window(platform::CaptureSwitches& sw,
                                                           const platform::WebViewRef& view);

// The set-up step's part for call-video: both switches, each logged; nothing without the window.
void setup_call_video_switches(shell::App& app, platform::CaptureSwitches& sw, const LogLine& log);

}  // namespace velmora::calls
