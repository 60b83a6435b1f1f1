// The desktop services of the process, kept as a managed state.
#pragma once

#include "platform/desktop.h"
#include "shell/app.h"

namespace velmora::lib {

struct DesktopState {
  platform::Desktop services;
};

inline platform::Desktop& desktop(shell::App& app) {
  return app.state<DesktopState>().services;
}

}  // namespace velmora::lib
