// Window services the native side offers to the front end: bringing the application forward,
// asking for attention, reloading a call window and the privacy panels.
#pragma once

#include "app/dispatcher.h"
#include "shell/app.h"

namespace velmora::app {

// Sends tray:action "open" to the front end and focuses the first visible of main and login.
void bring_to_front(shell::App& app);

void register_window_commands(Dispatcher& d);

}  // namespace velmora::app
