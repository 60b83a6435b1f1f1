// The web engine's capture switches of the hidden call-video window: capture without focus and
// without the re-prompt after inactive capture; and the test switch that gives the capturing
// windows the engine's mock devices.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/capture.h"
#include "shell/app.h"
#include "shell/builder.h"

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

// --use-mock-capture-devices, for tests: the engine's mock microphone and camera (a tone and a
// drawn picture) in the windows that capture, instead of the desktop's devices.
shell::Switch mock_capture_switch();
bool mock_capture_requested(int argc, char** argv);
// Turns the mock devices on in every window that captures, each logged.
void enable_mock_capture(shell::App& app, platform::CaptureSwitches& sw, const LogLine& log);

}  // namespace velmora::calls
