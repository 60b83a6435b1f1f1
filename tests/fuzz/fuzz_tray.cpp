// The status-bar state reader: the update_tray record as JSON (object or array form), then the
// menu and the title built from what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/tray.h"
#include "shell/json_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto j = velmora::shell::parse_json_args(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  velmora::app::TrayState s;
  try {
    s = velmora::app::tray_state_from_json(*j);
  } catch (const std::exception&) {
    return 0;
  }
  auto menu = velmora::app::build_menu(s);
  if (menu.empty() || menu.front().id != "open" || menu.back().id != "quit") std::abort();
  auto title = velmora::app::tray_title(s.unread);
  if (title.size() > 3) std::abort();
  return 0;
}
