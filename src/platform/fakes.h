// Test doubles of the desktop services: an in-memory menu, a recording notifier that can
// simulate clicks, scripted lock events and a settable idle clock.
#pragma once

#include <algorithm>
#include <mutex>

#include "platform/desktop.h"

namespace velmora::platform::fakes {

// Each double keeps its state in public fields, so a test scripts failures before a call and reads
// the results after it. The callbacks given to create, on_activate and start are only stored; the
// test fires them later through choose, click and signal, on the calling thread. FakeDesktop owns
// the four doubles and hands the same instances out in a Desktop, so what the code under test does
// is visible through the test's own pointers.
class MemoryStatusIcon : public StatusIcon {
 public:
  std::optional<std::string> create(const std::string& id, const std::vector<MenuEntry>& menu,
                                    std::function<void(const std::string&)> on_choice) override {
    // Returning before icon_id is stored keeps exists() false after a failed first creation.
    if (fail_create) return fail_create;
    icon_id = id;
    this->menu = menu;
    choose = std::move(on_choice);
    return std::nullopt;
  }
  bool exists() const override { return !icon_id.empty(); }
  std::optional<std::string> set_menu(const std::vector<MenuEntry>& m) override {
    menu = m;
    // Counts replacements only: the menu passed to create leaves it at 0.
    ++menu_sets;
    return std::nullopt;
  }
  std::optional<std::string> set_title(const std::string& t) override {
    title = t;
    return std::nullopt;
  }
  std::optional<std::string> fail_create;
  std::string icon_id;
  std::vector<MenuEntry> menu;
  std::optional<std::string> title;
  int menu_sets = 0;
  std::function<void(const std::string&)> choose;
};

class RecordingNotifier : public Notifier {
 public:
  std::optional<std::string> show(const Notification& n) override {
    std::lock_guard lk(mu);
    if (unavailable) return unavailable;
    shown.push_back(n);
    if (!n.id.empty()) {
      // Showing an id again moves it to the end: live [a, b] becomes [b, a] after a second a,
      // while shown keeps both calls.
      live.erase(std::remove(live.begin(), live.end(), n.id), live.end());
      live.push_back(n.id);
    }
    return std::nullopt;
  }
  std::optional<std::string> remove(const std::string& id) override {
    std::lock_guard lk(mu);
    if (unavailable) return unavailable;
    live.erase(std::remove(live.begin(), live.end(), id), live.end());
    return std::nullopt;
  }
  std::optional<std::string> delivered(std::vector<std::string>& ids) override {
    std::lock_guard lk(mu);
    if (unavailable) return unavailable;
    ids = live;
    return std::nullopt;
  }
  void on_activate(std::function<void(const std::string&, int)> cb) override { activate = std::move(cb); }
  // Simulates a click as the notification server reports it.
  void click(const std::string& id, int activation = 1) {
    // Runs without mu held, so the handler may itself call show or remove, which lock it.
    if (activate) activate(id, activation);
  }
  std::vector<Notification> shown_copy() {
    std::lock_guard lk(mu);
    return shown;
  }

  std::mutex mu;
  std::optional<std::string> unavailable;
  std::vector<Notification> shown;
  std::vector<std::string> live;  // includes ids the test delivers by hand
  std::function<void(const std::string&, int)> activate;
};

class ScriptedLock : public LockWatcher {
 public:
  void start(std::function<void(bool)> cb) override {
    ++starts;
    on_change = std::move(cb);
  }
  void signal(bool locked) {
    // Repeated states are passed on unfiltered, and a signal before start does nothing.
    if (on_change) on_change(locked);
  }
  int starts = 0;
  std::function<void(bool)> on_change;
};

class SettableIdle : public IdleClock {
 public:
  std::optional<std::uint64_t> idle_ms(std::string& error) override {
    // A set fail wins over value; error is left untouched on success.
    if (fail) {
      error = *fail;
      return std::nullopt;
    }
    return value;
  }
  std::uint64_t value = 0;
  std::optional<std::string> fail;
};

struct FakeDesktop {
  std::shared_ptr<MemoryStatusIcon> tray = std::make_shared<MemoryStatusIcon>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<ScriptedLock> lock = std::make_shared<ScriptedLock>();
  std::shared_ptr<SettableIdle> idle = std::make_shared<SettableIdle>();
  std::vector<std::string> panels;
  std::vector<std::string> revealed;
  std::optional<std::string> reveal_error;
  Desktop desktop() {
    Desktop d{tray, notifier, lock, idle, {}, {}};
    // This lambda and the next capture this, so the FakeDesktop must stay alive and in place while
    // the Desktop is used. reveal_error is read at call time, and a failed reveal is not recorded.
    d.reveal_file = [this](const std::string& path) -> std::optional<std::string> {
      if (reveal_error) return reveal_error;
      revealed.push_back(path);
      return std::nullopt;
    };
    d.open_settings_panel = [this](const std::string& t) -> std::optional<std::string> {
      panels.push_back(t);
      return std::nullopt;
    };
    return d;
  }
};

}  // namespace velmora::platform::fakes
