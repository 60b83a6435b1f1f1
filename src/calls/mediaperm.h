// Microphone, camera and screen permission of the OS: the state a call checks before it starts
// and the prompt that lets the user decide.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "platform/capture.h"

namespace velmora::calls {

// How long a request waits for the user's answer to the OS prompt.
inline constexpr std::chrono::seconds kPromptLimit{300};

// "notDetermined", "restricted", "denied", "granted" or "unknown" for the target "microphone",
// "camera" or "screen" (exact spelling); "unknown" for any other target.
std::string authorization_status(platform::CapturePermission* perm, const std::string& target);

// Whether the call may use the target; prompts when the user has not decided yet and waits at
// most `limit` (false on time-out, an unanswered prompt or stop). Blocks: run it on the blocking
// pool.
bool request_access(platform::CapturePermission* perm, const std::string& target,
                    std::chrono::milliseconds limit = kPromptLimit, std::stop_token stop = {});

}  // namespace velmora::calls
