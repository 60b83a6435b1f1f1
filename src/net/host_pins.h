// Host pins: the session host (kept in secrets/allowed_host across restarts) and the sign-in
// target (memory only), their validation, and the pin test the outbound host rules use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::net {
class Url;
}

namespace velmora::net {

struct Pin {
  std::string host;  // lower case, no port
  std::uint16_t port = 443;

  // host alone on 443, else host:port.
  std::string canonical() const;
  // Same host ignoring ASCII case, and the URL's port (or its scheme's default) equals port.
  bool matches(const net::Url& url) const;
  bool operator==(const Pin&) const = default;
};

// The pin a text names, or the Turkish reason it cannot be pinned.
std::variant<Pin, std::string> validate_pin(const std::string& text);

// Under the read lock: the session pin matches, else the sign-in target matches.
bool pin_matches(const net::Url& url);

struct PinSnapshot {
  std::optional<Pin> session, login;
};
PinSnapshot pin_snapshot();

// Start-up: restores the session pin from allowed_host; an invalid file is deleted.
void load_pins(shell::App& app);

// Command bodies (also called by tests).
std::variant<std::string, std::string> pin_session_host(shell::App& app, const std::string& host);
std::variant<std::string, std::string> pin_login_target(const std::string& host);
void clear_pins(shell::App& app);

void register_host_pin_commands(app::Dispatcher& d);

}  // namespace velmora::net
