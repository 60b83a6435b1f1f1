/*
 * Emits the open action unconditionally, then restores and focuses at most one visible window,
 * preferring main over login.
 */
#include "lib/windows.h"

namespace velmora::lib {

void bring_to_front(shell::App& app) {
  app.emit("tray:action", "open");
  for (const char* label : {"main", "login"}) {
    shell::Window* w = app.window(label);
    if (w && w->is_visible()) {
      w->unminimize();
      w->set_focus();
      return;
    }
  }
}

}  // namespace velmora::lib
