// Main-window watchdog: app:ping to `main` every round; three rounds without main_pong raise one
// notification that the application is not responding.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "shell/app.h"

namespace velmora::app {

inline constexpr const char* kWatchdogTitle = "Velmora yan\u0131t vermiyor";
inline constexpr const char* kWatchdogBody =
    "Bildirimler durmu\u015f olabilir \u2014 uygulamay\u0131 yeniden ba\u015flat\u0131n.";

// Starts the thread for the life of the process, one round a minute.
void start_watchdog(shell::App& app);
// The same loop on a thread that stops when the returned object is destroyed (tests use short rounds).
std::jthread spawn_watchdog(shell::App& app, std::chrono::milliseconds round);
void notify_stalled(shell::App& app);
void register_watchdog_commands(app::Dispatcher& d);

// The stored alert texts (for tests).
std::optional<std::pair<std::string, std::string>> watchdog_alert_texts();
void reset_watchdog_for_tests();

}  // namespace velmora::app
