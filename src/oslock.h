// The OS screen-lock state: kept from the desktop's signals, told to every window as os:lock
// when it changes, and answered by os_lock_state.
#pragma once

#include "lib/dispatcher.h"
#include "shell/app.h"

namespace velmora::oslock {

// Installs the observer once per process; later calls do nothing.
void setup(shell::App& app);
// One signal from the desktop: emits os:lock only when the state changes.
void on_signal(shell::App& app, bool locked);
bool locked();
void register_oslock_commands(lib::Dispatcher& d);
// Forgets the observer and the state (tests that start several applications in one process).
void reset_for_tests();

}  // namespace velmora::oslock
