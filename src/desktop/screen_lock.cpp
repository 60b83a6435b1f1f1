#include "desktop/screen_lock.h"

#include <atomic>

#include "desktop/services.h"

namespace velmora::desktop {

namespace {
std::atomic<bool> g_locked{false};
std::atomic<bool> g_installed{false};
}  // namespace

bool screen_locked() {
  return g_locked.load();
}

void reset_screen_lock_for_tests() {
  g_installed = false;
  g_locked = false;
}

void on_screen_lock_signal(shell::App& app, bool now) {
  // One exchange both tests for a change and records it, so a repeated signal sends nothing.
  if (g_locked.exchange(now) != now) app.emit("os:lock", {{"locked", now}});
}

void setup_screen_lock(shell::App& app) {
  if (g_installed.exchange(true)) return;
  auto& lock = desktop::services(app).lock;
  if (!lock) return;
  shell::App* a = &app;
  lock->start([a](bool now) { on_screen_lock_signal(*a, now); });
}

void register_screen_lock_commands(app::Dispatcher& d) {
  d.add_sync("os_lock_state", [](app::CommandCtx&) { return shell::Reply::json(screen_locked()); });
}

}  // namespace velmora::desktop
