#include "oslock.h"

#include <atomic>

#include "lib/desktop.h"

namespace velmora::oslock {

namespace {
std::atomic<bool> g_locked{false};
std::atomic<bool> g_installed{false};
}  // namespace

bool locked() {
  return g_locked.load();
}

void reset_for_tests() {
  g_installed = false;
  g_locked = false;
}

void on_signal(shell::App& app, bool now) {
  // One exchange both tests for a change and records it, so a repeated signal sends nothing.
  if (g_locked.exchange(now) != now) app.emit("os:lock", {{"locked", now}});
}

void setup(shell::App& app) {
  if (g_installed.exchange(true)) return;
  auto& lock = lib::desktop(app).lock;
  if (!lock) return;
  shell::App* a = &app;
  lock->start([a](bool now) { on_signal(*a, now); });
}

void register_oslock_commands(lib::Dispatcher& d) {
  d.add_sync("os_lock_state", [](lib::CommandCtx&) { return shell::Reply::json(locked()); });
}

}  // namespace velmora::oslock
