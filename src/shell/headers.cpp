/*
 * Keeps header values under lower-cased names, so a lookup finds them whatever case either side
 * used, and setting a name again replaces its earlier value.
 */
#include <algorithm>
#include <cctype>

#include "shell/app.h"

namespace velmora::shell {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
}  // namespace

void Headers::set(std::string name, std::string value) {
  map_[lower(name)] = std::move(value);
}

std::optional<std::string> Headers::get(std::string_view name) const {
  auto it = map_.find(lower(name));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmora::shell
