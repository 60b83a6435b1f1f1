// Thin RAII layer over the SQLCipher connection and its statements, with the connection's cache of
// prepared statements. Every call answers a result value; none throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmora::msgdb {

// The engine's own failure: its primary code (SQLITE_NOTADB, ...) and its text.
struct DbError {
  int code = SQLITE_ERROR;
  std::string text;
};

template <typename T>
struct Result {
  std::optional<T> value;
  DbError error;
  bool ok() const { return value.has_value(); }
};
using Status = std::optional<DbError>;  // none: success

class Stmt;

// A reset-on-scope-exit handle to a prepared statement (owned or cached).
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3_stmt* s, bool owned) : s_(s), owned_(owned) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_), owned_(o.owned_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  void bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void bind(int i, std::string_view v) {
    sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  void bind_null(int i) { sqlite3_bind_null(s_, i); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(s_); }
  sqlite3_stmt* raw_stmt() const { return s_; }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }

  std::int64_t col_int(int i) const { return sqlite3_column_int64(s_, i); }
  bool col_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
  std::string col_text(int i) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool owned_ = false;
};

// One open connection. Closing finalizes the cached statements first.
class Conn {
 public:
  Conn() = default;
  explicit Conn(sqlite3* db) : db_(db) {}
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { close(); }

  // vfs: the name of a registered file layer, or null for the default one.
  static Result<Conn> open(const std::string& path, int flags, const char* vfs = nullptr);
  void close();
  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // The current error of the connection (after a failed call).
  DbError error() const;
  Status exec(const char* sql);
  Result<Stmt> prepare(std::string_view sql);
  // Prepared once, kept for the life of the connection.
  Result<Stmt> cached(const std::string& sql);

  // Rowids of the rows marked deleted, kept by the cache's writes once a search has read them
  // (no index holds the flag); none: not known, read again when needed.
  std::optional<std::unordered_set<std::int64_t>> deleted_rowids;
  // Whether the upsert's row source (msgdb_rows) is registered on this connection.
  bool rows_module = false;

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace velmora::msgdb
