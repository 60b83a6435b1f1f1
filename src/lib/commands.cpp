// The command table: every native command, registered by the module that builds its body.
#include "httpapi.h"
#include "lib/app_builder.h"
#include "lib/autostart.h"
#include "lib/settings_cmds.h"
#include "lib/tray.h"
#include "lib/windows.h"
#include "msgdb/msgdb.h"
#include "notif.h"
#include "oslock.h"
#include "shell/app.h"
#include "watchdog.h"

namespace velmora::lib {

namespace {

// Kept apart from the modules' own register functions because its body needs nothing but the app.
void register_shell_commands(Dispatcher& d) {
  d.add_sync("quit_app", [](CommandCtx& c) {
    c.app.exit(0);
    return Reply::null();
  });
}

}  // namespace

// Fills the dispatcher that make_builder creates. A module's commands reach that table only
// through its call here, so a new module needs its own line.
void register_commands(Dispatcher& d) {
  register_shell_commands(d);
  register_tray_commands(d);
  register_window_commands(d);
  register_autostart_commands(d);
  watchdog::register_watchdog_commands(d);
  oslock::register_oslock_commands(d);
  notif::register_notif_commands(d);
  register_settings_commands(d);
  msgdb::register_msgdb_commands(d);
  httpapi::register_net_commands(d);
}

}  // namespace velmora::lib
