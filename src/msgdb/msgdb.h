// The local message cache's state: one mutex around an optional open database.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::msgdb {

struct MsgDb {
  std::mutex mu;
  std::optional<std::string> owner;  // closed while empty
};

void register_msgdb_commands(lib::Dispatcher& d);

}  // namespace velmora::msgdb
