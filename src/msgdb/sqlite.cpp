// The RAII layer over SQLCipher handles.
#include "msgdb/sqlite.h"

#include <utility>

// The system's sqlite3.h lacks the codec; building against it would silently drop encryption.
static_assert(SQLITE_VERSION_NUMBER == 3051003, "msgdb must be built against SQLCipher's sqlite3.h");

namespace velmora::msgdb {

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    this->~Stmt();
    s_ = std::exchange(o.s_, nullptr);
    owned_ = o.owned_;
  }
  return *this;
}

// A cached statement belongs to the connection's cache_, so it is only reset, which ends its run
// and clears its bindings for the next caller. A handle to one must therefore be gone before the
// connection closes, because close() finalizes the statement underneath it.
Stmt::~Stmt() {
  if (!s_) return;
  if (owned_) {
    sqlite3_finalize(s_);
  } else {
    reset();
  }
  s_ = nullptr;
}

Conn::Conn(Conn&& o) noexcept
    : deleted_rowids(std::exchange(o.deleted_rowids, std::nullopt)),
      rows_module(std::exchange(o.rows_module, false)),
      db_(std::exchange(o.db_, nullptr)),
      cache_(std::move(o.cache_)) {
  // A moved-from map may still hold entries; any left here would be finalized by both connections.
  o.cache_.clear();
}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
    deleted_rowids = std::exchange(o.deleted_rowids, std::nullopt);
    rows_module = std::exchange(o.rows_module, false);
  }
  return *this;
}

Result<Conn> Conn::open(const std::string& path, int flags, const char* vfs) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    // The text is read before the close because it belongs to the handle. The mask keeps the
    // primary code: 526 & 0xff is 14, SQLITE_CANTOPEN.
    DbError e{rc & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return {std::nullopt, e};
  }
  sqlite3_extended_result_codes(db, 0);
  return {Conn(db), {}};
}

void Conn::close() {
  for (auto& [_, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  deleted_rowids.reset();
  rows_module = false;
  // Unlike sqlite3_close, this succeeds while an owned Stmt is still alive; the engine then frees
  // the connection once that statement is finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

DbError Conn::error() const {
  return {sqlite3_errcode(db_) & 0xff, sqlite3_errmsg(db_)};
}

Status Conn::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return std::nullopt;
  DbError e{rc & 0xff, msg ? msg : sqlite3_errstr(rc)};
  sqlite3_free(msg);
  return e;
}

Result<Stmt> Conn::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return {std::nullopt, error()};
  return {Stmt(s, true), {}};
}

// The exact SQL text is the key, so two live handles for the same text share one statement:
// stepping one moves the other, and whichever ends first resets both.
Result<Stmt> Conn::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return {Stmt(it->second, false), {}};
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
      SQLITE_OK)
    return {std::nullopt, error()};
  cache_.emplace(sql, s);
  return {Stmt(s, false), {}};
}

}  // namespace velmora::msgdb
