// The commands of the settings mirror and the named secrets: secret_get, secret_set,
// secret_delete, settings_get, settings_set.
#pragma once

#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "storage/files.h"

namespace velmora::storage {

void register_settings_commands(app::Dispatcher& d);

// <data dir>/settings.json, creating the data directory; nullopt path with an error text.
PathResult settings_path(shell::App& app);

}  // namespace velmora::storage
