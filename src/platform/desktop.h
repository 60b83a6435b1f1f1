// Desktop services the native side needs beyond windows: the status-bar icon and its menu, OS
// notifications with click routing, the screen-lock signal, idle time and the desktop's settings
// panels. Linux implementations live in platform/linux; tests use platform/fakes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  std::vector<MenuEntry> children;  // Submenu only
};

class StatusIcon {
 public:
  virtual ~StatusIcon() = default;
  // Creates the icon with its menu; a failure text stops start-up.
  virtual std::optional<std::string> create(const std::string& id, const std::vector<MenuEntry>& menu,
                                            std::function<void(const std::string& item_id)> on_choice) = 0;
  virtual bool exists() const = 0;
  virtual std::optional<std::string> set_menu(const std::vector<MenuEntry>& menu) = 0;
  virtual std::optional<std::string> set_title(const std::string& title) = 0;
};

struct Notification {
  std::string id;  // empty: an alert outside the registry (not listed, not routed)
  std::string title;
  std::string body;  // plain text; the implementation escapes it for servers that read markup
  std::optional<std::string> sound;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Error text when no notification server answers.
  virtual std::optional<std::string> show(const Notification& n) = 0;
  virtual std::optional<std::string> remove(const std::string& id) = 0;
  // Identifiers of the notifications shown and not yet closed, oldest first.
  virtual std::optional<std::string> delivered(std::vector<std::string>& ids) = 0;
  // activation: 1 the notification was clicked, 2 its action button, 3 a reply.
  virtual void on_activate(std::function<void(const std::string& id, int activation)> cb) = 0;
};

class LockWatcher {
 public:
  virtual ~LockWatcher() = default;
  // Calls on_change(locked) on the main thread for every signal the desktop sends.
  virtual void start(std::function<void(bool locked)> on_change) = 0;
};

class IdleClock {
 public:
  virtual ~IdleClock() = default;
  // Milliseconds since the user's last input, or an error text.
  virtual std::optional<std::uint64_t> idle_ms(std::string& error) = 0;
};

struct Desktop {
  std::shared_ptr<StatusIcon> tray;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<LockWatcher> lock;
  std::shared_ptr<IdleClock> idle;
  // Opens the desktop's settings panel for a privacy target ("notifications", "microphone",
  // "camera"); nothing when the desktop has none. Error text on failure.
  std::function<std::optional<std::string>(const std::string& target)> open_settings_panel;
  // Shows a file selected in a file-manager window; error text on failure.
  std::function<std::optional<std::string>(const std::string& path)> reveal_file;
};

}  // namespace velmora::platform
