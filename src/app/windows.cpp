/*
 * Brings windows forward and serves small window and settings commands from the pages. Where
 * several windows could be meant, the first visible one in a fixed order is chosen.
 */
#include "app/windows.h"

#include "desktop/services.h"

namespace velmora::app {

namespace {

// The order of labels is the priority; a window that is missing or hidden is passed over, and null
// means none qualified.
shell::Window* first_visible(shell::App& app, std::initializer_list<const char*> labels) {
  for (const char* label : labels) {
    shell::Window* w = app.window(label);
    if (w && w->is_visible()) return w;
  }
  return nullptr;
}

}  // namespace

void bring_to_front(shell::App& app) {
  app.emit("tray:action", "open");
  if (shell::Window* w = first_visible(app, {"main", "login"})) {
    w->unminimize();
    w->set_focus();
  }
}

void register_window_commands(Dispatcher& d) {
  d.add_sync("request_attention", [](CommandCtx& c) {
    if (shell::Window* w = first_visible(c.app, {"main", "call-toast", "login"})) w->request_attention();
    return Reply::null();
  });

  d.add_sync("webview_reload", [](CommandCtx& c) {
    auto label = c.args.text("label");
    // Reload is limited to the three call windows; "main", for example, is answered with an error.
    if (label != "call-compact" && label != "call-video" && label != "call-toast")
      return Reply::error("webview_reload: '" + label + "' izinli de\u011fil");
    shell::Window* w = c.app.window(label);
    if (!w) return Reply::error("webview_reload: '" + label + "' bulunamad\u0131");
    w->reload();
    return Reply::null();
  });

  d.add_sync("open_privacy_settings", [](CommandCtx& c) {
    auto target = c.args.text("target");
    // An unknown target, or a desktop without a settings opener, gets an empty success reply; only
    // a failing opener yields an error.
    if (target != "notifications" && target != "microphone" && target != "camera") return Reply::null();
    auto& open = desktop::services(c.app).open_settings_panel;
    if (!open) return Reply::null();
    if (auto err = open(target)) return Reply::error(*err);
    return Reply::null();
  });
}

}  // namespace velmora::app
