// Screen capture in the call windows: the engine's display-capture switches, the gate that
// answers the pages' capture requests, and the screen-share readiness the front end asks for.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "calls/state.h"
#include "shell/app.h"

namespace velmora::calls {

// How long the set-up waits for a web view's answer when its work was queued.
inline constexpr std::chrono::milliseconds kViewAnswerLimit{3000};

// The gate of one window: counts display requests and answers by the window's rules.
platform::CaptureGate gate_for(CaptureState& st, std::string label);

// One call window's web view: its report entry and whether screen capture was switched on.
std::pair<std::string, bool> setup_webview(CaptureState& st, const platform::WebViewRef& view);

// Prepares call-video and call-compact; the report joins the entries with " | ". Never fails.
std::string setup(shell::App& app, CaptureState& st, std::chrono::milliseconds limit = kViewAnswerLimit);

// The capture features of call-video as JSON text, or an error text.
std::variant<std::string, std::string> feature_dump(shell::App& app, CaptureState& st,
                                                    std::chrono::milliseconds limit = kViewAnswerLimit);

}  // namespace velmora::calls
