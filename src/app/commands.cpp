// The command table: every native command, registered by the module that builds its body.
#include "media/commands.h"
#include "app/builder.h"
#include "app/tray.h"
#include "app/watchdog.h"
#include "app/windows.h"
#include "calls/commands.h"
#include "desktop/autostart.h"
#include "desktop/idle.h"
#include "desktop/notifications.h"
#include "desktop/screen_lock.h"
#include "msgdb/msgdb.h"
#include "net/bridge.h"
#include "shell/app.h"
#include "storage/settings.h"

namespace velmora::app {

namespace {

void register_shell_commands(Dispatcher& d) {
  d.add_sync("quit_app", [](CommandCtx& c) {
    // Exit status 0 marks a normal quit to whatever started the process, the same status as the
    // tray's quit item.
    c.app.exit(0);
    return Reply::null();
  });
}

}  // namespace

// The dispatcher keeps one entry per name and a later registration replaces an earlier one, so
// names must stay distinct across modules. Their order here matters only if two share a name.
void register_commands(Dispatcher& d) {
  register_shell_commands(d);
  register_tray_commands(d);
  register_window_commands(d);
  desktop::register_idle_commands(d);
  desktop::register_autostart_commands(d);
  register_watchdog_commands(d);
  desktop::register_screen_lock_commands(d);
  desktop::register_notif_commands(d);
  storage::register_settings_commands(d);
  msgdb::register_msgdb_commands(d);
  net::register_net_commands(d);
  media::register_media_commands(d);
  calls::register_calls_commands(d);
}

}  // namespace velmora::app
