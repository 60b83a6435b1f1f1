// The commands of the settings mirror and the named secrets: secret_get, secret_set,
// secret_delete, settings_get, settings_set.
#pragma once

#include <optional>
#include <string>

#include "lib/dispatcher.h"

namespace velmora::lib {

void register_settings_commands(Dispatcher& d);

// <data dir>/settings.json, creating the data directory; nullopt path with an error text.
struct SettingsPath {
  std::optional<std::string> path;
  std::string error;
};
SettingsPath settings_path(shell::App& app);

}  // namespace velmora::lib
