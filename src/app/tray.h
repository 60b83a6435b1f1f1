// The status-bar icon `velmora-tray`: its state record, the menu built from it (a pure function),
// the update_tray command and the menu's choices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "platform/desktop.h"

namespace velmora::app {

struct TrayLabels {
  // open, snooze_title, snooze_30, snooze_60, snooze_today, snooze_forever, snooze_off, settings, quit
  std::array<std::optional<std::string>, 9> text;
};

struct TrayState {
  std::uint32_t unread = 0;
  std::optional<std::string> call_label;
  std::optional<std::string> snooze_label;
  std::optional<TrayLabels> labels;
};

// Reads the record (object with snake-case keys, or the array form); throws on a bad record.
TrayState tray_state_from_json(const shell::Json& j);
std::vector<platform::MenuEntry> build_menu(const TrayState& s);
// "" for 0, the number up to 99, "99+" from 100.
std::string tray_title(std::uint32_t unread);

void register_tray_commands(Dispatcher& d);
// Creates the icon with the start menu; an error text stops start-up.
std::optional<std::string> create_tray(shell::App& app);
void on_menu_choice(shell::App& app, const std::string& id);

}  // namespace velmora::app
