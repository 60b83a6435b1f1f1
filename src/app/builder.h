// Assembles the application for any shell backend: the seven plugins in order, the six managed
// states, the velmora-media scheme, the dispatcher with its command table, and the set-up step.
#pragma once

#include <functional>
#include <memory>

#include "config/app_config.h"

#include "app/dispatcher.h"
#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/secret_store.h"
#include "shell/builder.h"

namespace velmora::app {

namespace updater {
class Updater;
}

struct BuildOptions {
  // The OS secret store: a ready store (tests), or a factory called once the context exists.
  std::shared_ptr<platform::SecretStore> secret_store;
  std::function<std::shared_ptr<platform::SecretStore>(const config::AppContext&)> secret_store_factory;
  // Desktop services (status-bar icon, notifications, lock, idle); a factory for the real ones.
  std::optional<platform::Desktop> desktop;
  std::function<platform::Desktop(const config::AppContext&)> desktop_factory;
  // The self-update plugin's updater (tests: another target and client); the configured one
  // replacing the running executable when absent.
  std::function<std::shared_ptr<updater::Updater>(shell::App&)> updater_factory;
  // Capture permission and switches (tests: the doubles); none: capture is left to the engine.
  std::optional<platform::Capture> capture;
  std::function<platform::Capture()> capture_factory;
  // The engine's mock capture devices in the windows that capture (a test switch).
  bool mock_capture_devices = false;
  bool run_setup = true;
  bool start_watchdog = true;
  // Modules built only in some configurations (the native call engine): they add their states,
  // commands and hooks once the fixed table is in.
  std::function<void(shell::Builder&, Dispatcher&)> add_modules;
};

shell::Builder make_builder(BuildOptions opts = {});
// The full command table (every module's commands).
void register_commands(Dispatcher& d);
// The set-up step run on the loop's first event; an error text stops start-up.
std::optional<std::string> setup(shell::App& app, bool start_watchdog = true);

}  // namespace velmora::app
