/*
 * Parses JSON text with a callback that keeps a stack of the objects still open, each with the
 * keys seen so far. A repeat the parser would silently merge thus leaves a mark in the finished
 * value.
 */
#include "shell/json_args.h"

#include <set>
#include <vector>

namespace velmora::shell {

std::optional<Json> parse_json_args(std::string_view text) {
  struct Level {
    std::set<std::string> keys;
    std::string duplicate;
  };
  std::vector<Level> stack;
  auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start: stack.emplace_back(); break;
      case Json::parse_event_t::key:
        if (!stack.empty()) {
          auto key = parsed.get<std::string>();
          // Only the first repeated key of an object is remembered.
          if (!stack.back().keys.insert(key).second && stack.back().duplicate.empty()) stack.back().duplicate = key;
        }
        break;
      // {"a":{"id":1,"id":2}} gives a the value {"id":2} plus the marker holding "id";
      // {"a":1,"a":2} gives a plain 2.
      case Json::parse_event_t::object_end:
        if (!stack.empty()) {
          // depth 0 is the arguments object itself: a repeated argument keeps its last value.
          if (!stack.back().duplicate.empty() && depth > 0) parsed[kDuplicateMarker] = stack.back().duplicate;
          stack.pop_back();
        }
        break;
      default: break;
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace velmora::shell
