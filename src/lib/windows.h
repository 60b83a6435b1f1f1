// Window services the native side offers to the front end.
#pragma once

#include "shell/app.h"

namespace velmora::lib {

// Sends tray:action "open" to the front end and focuses the first visible of main and login.
void bring_to_front(shell::App& app);

}  // namespace velmora::lib
