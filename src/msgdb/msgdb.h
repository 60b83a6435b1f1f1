// The local message cache's state: one mutex around an optional open database, poisoned when a
// command ends abnormally while holding it. The twelve msgdb_* commands live in commands.cpp.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "msgdb/sqlite.h"

namespace velmora::app {
class Dispatcher;
}
namespace velmora::shell {
class App;
}

namespace velmora::msgdb {

inline constexpr const char* kClosed = "msgdb kapalı";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// The open cache: the owner key it belongs to and its connection.
struct Db {
  std::string owner;
  Conn conn;
};

class MsgDb;

// Holds the lock; leaving its scope by an exception poisons the state for good.
class MsgDbGuard {
 public:
  explicit MsgDbGuard(MsgDb& m);
  ~MsgDbGuard();
  MsgDbGuard(const MsgDbGuard&) = delete;
  MsgDbGuard& operator=(const MsgDbGuard&) = delete;
  std::optional<Db>& db();

 private:
  MsgDb& m_;
  std::unique_lock<std::mutex> lk_;
  int exceptions_;
};

// Managed state, registered first at start-up; closed until msgdb_open.
class MsgDb {
 public:
  // Takes the lock into g; answers the poisoned-lock text instead (g stays empty) when poisoned.
  std::optional<std::string> lock(std::optional<MsgDbGuard>& g);
  // Whether a database is open (for start-up checks; takes the lock briefly).
  bool is_open();

 private:
  friend class MsgDbGuard;
  std::mutex mu_;
  bool poisoned_ = false;
  std::optional<Db> db_;
};

void register_msgdb_commands(app::Dispatcher& d);

}  // namespace velmora::msgdb
