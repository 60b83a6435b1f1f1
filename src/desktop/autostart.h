// Start at login: the XDG autostart entry that records the executable's path, the check that the
// executable lies at a place that lasts, and the repair of an entry whose path went stale.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "shell/app.h"
#include "shell/plugins/plugins.h"

namespace velmora::desktop {

// The path when exe (canonical) lies at a lasting place: not under the temporary directory tmp
// (AppImage mounts included), not on removable media. nullopt otherwise.
std::optional<std::string> stable_exe_path(const std::string& exe, const std::string& tmp);
// For the running executable.
std::optional<std::string> stable_current_exe();

// The entry file and its operations (the autostart plugin's commands use the same ones).
class AutostartAgent {
 public:
  explicit AutostartAgent(std::string config_dir, std::string product)
      : dir_(std::move(config_dir)), product_(std::move(product)) {}
  virtual ~AutostartAgent() = default;
  std::string file() const { return dir_ + "/autostart/" + product_ + ".desktop"; }
  // nullopt with error text on failure.
  virtual std::optional<bool> is_enabled(std::string& error);
  virtual std::optional<std::string> enable(const std::string& exe);
  virtual std::optional<std::string> disable();

 private:
  std::string dir_, product_;
};

// The program path recorded in an entry's Exec= line; nullopt when there is none.
std::optional<std::string> recorded_path(const std::string& entry_text);
// Exec= value for a path (quoted and escaped as desktop entries require).
std::string exec_value(const std::string& path);

// Re-registers an enabled entry whose recorded path is not the stable one; puts the old entry
// back when that fails.
void reconcile_autostart(AutostartAgent& agent, const std::optional<std::string>& stable);
void reconcile_autostart(shell::App& app);

void register_autostart_commands(app::Dispatcher& d);
// plugin:autostart|is_enabled|enable|disable
void install_autostart_plugin(shell::plugins::Table& plugin);

}  // namespace velmora::desktop
