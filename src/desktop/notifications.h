// OS notifications of the application (identifiers beginning "velmora:"): showing, listing and
// removing them, and turning a click into notif:click, notif:task-click or notif:call-click.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatcher.h"
#include "shell/app.h"
#include "shell/plugins/plugins.h"

namespace velmora::desktop {

// "velmora:msg:<convId>:<seq>" -> (convId, seq); seq a decimal u64 above 0, optional "+".
std::optional<std::pair<std::string, std::uint64_t>> parse_notif_id(const std::string& id);
// "velmora:task:<convId>:<taskId>" -> (convId, taskId), split at the last colon.
std::optional<std::pair<std::string, std::string>> parse_task_notif_id(const std::string& id);

// Installs the click bridge; an error text when notifications are unavailable.
std::optional<std::string> setup_activation(shell::App& app);
// What a click does: events and removal. Exposed for the click bridge and tests.
void on_activated(shell::App& app, const std::string& id, int activation);

void register_notif_commands(app::Dispatcher& d);
// plugin:notification|* used by pages that fall back from the native commands.
void install_notification_plugin(shell::plugins::Table& plugin);

}  // namespace velmora::desktop
