// The GTK 3 / WebKitGTK 4.1 backend: GtkApplication (single instance), one web context for the
// six windows, the velmora-app page scheme with the command channel, custom schemes, events.
#pragma once

#include "config/app_config.h"
#include "shell/builder.h"

namespace velmora::shell::gtk {

// Builds the application and runs the event loop; returns the exit status.
int run(Builder builder, config::AppContext ctx, int argc, char** argv);

}  // namespace velmora::shell::gtk
