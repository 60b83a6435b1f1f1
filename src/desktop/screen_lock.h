// The OS screen-lock state: kept from the desktop's signals, told to every window as os:lock
// when it changes, and answered by os_lock_state.
#pragma once

#include "app/dispatcher.h"
#include "shell/app.h"

namespace velmora::desktop {

// Installs the observer once per process; later calls do nothing.
void setup_screen_lock(shell::App& app);
// One signal from the desktop: emits os:lock only when the state changes.
void on_screen_lock_signal(shell::App& app, bool screen_locked);
bool screen_locked();
void register_screen_lock_commands(app::Dispatcher& d);
// Forgets the observer and the state (tests that start several applications in one process).
void reset_screen_lock_for_tests();

}  // namespace velmora::desktop
