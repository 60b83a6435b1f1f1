// The desktop services of the process, kept as a managed state.
#pragma once

#include "platform/desktop.h"
#include "shell/app.h"

namespace velmora::desktop {

struct DesktopState {
  platform::Desktop services;
};

inline platform::Desktop& services(shell::App& app) {
  return app.state<DesktopState>().services;
}

}  // namespace velmora::desktop
