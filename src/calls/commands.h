// The capture commands of the calls subsystem and its part of the set-up step.
#pragma once

#include "app/dispatcher.h"
#include "calls/webkitmedia.h"
#include "shell/app.h"

namespace velmora::calls {

void register_calls_commands(app::Dispatcher& d);

// After the watchdog: the media-stream switch of the capturing windows (and their mock devices
// when asked for), the call-video switches, the screen-capture set-up and the gates of the
// remaining windows. Only logs.
void setup_capture(shell::App& app, const LogLine& log = log_to_std);

}  // namespace velmora::calls
