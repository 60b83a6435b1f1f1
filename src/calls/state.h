// The capture state of the process: the OS services and the screen-share flags every window's
// requests and the diagnostic commands read.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/capture.h"
#include "shell/app.h"

namespace velmora::calls {

struct CaptureState {
  platform::Capture services;
  // Screen sharing can be offered; set by the screen-capture set-up.
  std::atomic<bool> sender_ready{false};
  // How often a page asked for display capture (the engine may ask from any thread).
  std::atomic<std::uint64_t> delegate_calls{0};
  // The answer to display capture: 0 deny, 1 screen prompt, 2 window prompt.
  std::atomic<std::int64_t> decision{1};
  // The engine's mock devices instead of the desktop's (--use-mock-capture-devices).
  bool mock_devices = false;
};

inline CaptureState& capture_state(shell::App& app) {
  return app.state<CaptureState>();
}

}  // namespace velmora::calls
