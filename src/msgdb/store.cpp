// Database files, key, open with recovery, owner binding and the schema of the message cache.
#include "msgdb/store.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lib/secrets.h"
#include "shell/app.h"

namespace velmora::msgdb {

namespace fs = std::filesystem;

namespace {

// Read-write, create, URI names, no engine mutex: the MsgDb lock serialises every use.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "id TEXT PRIMARY KEY,\n"
    "conv_id TEXT NOT NULL,\n"
    "seq INTEGER NOT NULL,\n"
    "sender_id TEXT NOT NULL,\n"
    "sender_name TEXT,\n"
    "type TEXT NOT NULL,\n"
    "sent_at TEXT NOT NULL,\n"
    "body TEXT NOT NULL DEFAULT '',\n"
    "body_norm TEXT NOT NULL DEFAULT '',\n"
    "deleted INTEGER NOT NULL DEFAULT 0,\n"
    "wire TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_conv_seq ON messages(conv_id, seq);\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_sent ON messages(sent_at DESC);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(\n"
    "body_norm,\n"
    "content='messages',\n"
    "content_rowid='rowid',\n"
    "tokenize='unicode61 remove_diacritics 2'\n"
    ");\n"
    "CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN\n"
    "INSERT INTO messages_fts(rowid, body_norm) VALUES (new.rowid, new.body_norm);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN\n"
    "INSERT INTO messages_fts(messages_fts, rowid, body_norm) VALUES ('delete', old.rowid, old.body_norm);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN\n"
    "INSERT INTO messages_fts(messages_fts, rowid, body_norm) VALUES ('delete', old.rowid, old.body_norm);\n"
    "INSERT INTO messages_fts(rowid, body_norm) VALUES (new.rowid, new.body_norm);\n"
    "END;\n";

DbError fs_error(const fs::path& p, const std::error_code& ec) { return {SQLITE_IOERR, p.string() + ": " + ec.message()}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The only failures that mean the file itself cannot serve: deleting it then loses nothing usable.
bool unusable(const DbError& e) { return e.code == SQLITE_NOTADB || e.code == SQLITE_CORRUPT; }

}  // namespace

Result<Conn> open_file(const std::string& path, const std::string* key) {
  auto opened = Conn::open(path, kOpenFlags);
  if (!opened.ok()) return opened;
  Conn conn = std::move(*opened.value);
  if (key) {
    // The key is validated hex, so it cannot change what the statement does.
    std::string pragma = "PRAGMA key = \"x'" + *key + "'\";";
    if (auto e = conn.exec(pragma.c_str())) return {std::nullopt, *e};
  }
  {
    auto st = conn.prepare("SELECT count(*) FROM sqlite_master");
    if (!st.ok()) return {std::nullopt, st.error};
    if (st.value->step() != SQLITE_ROW) return {std::nullopt, conn.error()};
  }
  if (auto e = conn.exec("PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;")) return {std::nullopt, *e};
  if (auto e = conn.exec(kSchema)) return {std::nullopt, *e};
  return {std::move(conn), {}};
}

namespace {

Status insert_owner(Conn& conn, const std::string& owner) {
  auto st = conn.prepare("INSERT OR REPLACE INTO meta (k, v) VALUES ('owner', ?1)");
  if (!st.ok()) return st.error;
  st.value->bind(1, owner);
  if (st.value->step() != SQLITE_DONE) return conn.error();
  return std::nullopt;
}

}  // namespace

std::string owner_key(std::string_view user_id, std::string_view slug, std::string_view host) {
  std::string k;
  k.reserve(host.size() + slug.size() + user_id.size() + 2);
  k.append(host).append("|").append(slug).append(":").append(user_id);
  return k;
}

std::optional<std::string> valid_key(std::string_view stored) {
  const char* ws = " \t\n\r\f\v";
  auto b = stored.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  auto e = stored.find_last_not_of(ws);
  std::string_view t = stored.substr(b, e - b + 1);
  if (t.size() != 64) return std::nullopt;
  for (char c : t)
    if (!is_hex(c)) return std::nullopt;
  return std::string(t);
}

Result<std::string> db_path(shell::App& app) {
  std::string dir = app.data_dir();
  if (dir.empty()) return {std::nullopt, {SQLITE_CANTOPEN, "no data directory"}};
  std::error_code ec;
  fs::create_directories(dir, ec);  // mode 0777 before the umask
  if (ec) return {std::nullopt, fs_error(dir, ec)};
  return {(fs::path(dir) / kDbFile).string(), {}};
}

Status delete_db_files(shell::App& app) {
  auto path = db_path(app);
  if (!path.ok()) return path.error;
  return delete_files_at(*path.value);
}

Status delete_files_at(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = path + suffix;
    std::error_code ec;
    fs::remove(p, ec);  // a missing file is no error for remove()
    if (ec) return fs_error(p, ec);
  }
  return std::nullopt;
}

Result<std::string> load_or_create_key(shell::App& app) {
  platform::SecretRead read = lib::secret_read(app, kKeyName);
  if (read.error) return {std::nullopt, {SQLITE_ERROR, *read.error}};
  if (read.value) {
    if (auto k = valid_key(*read.value)) return {std::move(*k), {}};
  }
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, {SQLITE_ERROR, std::string("random source: ") + std::strerror(errno)}};
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (unsigned char b : raw) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  if (auto err = lib::secret_write(app, kKeyName, key)) return {std::nullopt, {SQLITE_ERROR, *err}};
  return {std::move(key), {}};
}

Result<Conn> open_connection(shell::App& app, const std::string& key) {
  auto path = db_path(app);
  if (!path.ok()) return {std::nullopt, path.error};
  return open_with_recovery(*path.value, &key);
}

Result<Conn> open_with_recovery(const std::string& path, const std::string* key) {
  auto first = open_file(path, key);
  if (first.ok() || !unusable(first.error)) return first;
  if (auto e = delete_files_at(path)) return {std::nullopt, *e};
  return open_file(path, key);
}

Result<Conn> ensure_owner(shell::App& app, Conn conn, const std::string& owner, const std::string& key) {
  std::optional<std::string> stored;
  {
    auto st = conn.prepare("SELECT v FROM meta WHERE k = 'owner'");
    if (!st.ok()) return {std::nullopt, st.error};
    int rc = st.value->step();
    if (rc == SQLITE_ROW) {
      stored = st.value->col_text(0);
    } else if (rc != SQLITE_DONE) {
      return {std::nullopt, conn.error()};
    }
  }
  if (stored && *stored == owner) return {std::move(conn), {}};
  if (stored) {
    conn.close();
    if (auto e = delete_db_files(app)) return {std::nullopt, *e};
    auto fresh = open_connection(app, key);
    if (!fresh.ok()) return fresh;
    conn = std::move(*fresh.value);
  }
  if (auto e = insert_owner(conn, owner)) return {std::nullopt, *e};
  return {std::move(conn), {}};
}

std::optional<std::string> open_for_owner(shell::App& app, MsgDb& state, std::string_view user_id,
                                          std::string_view slug, std::string_view host) {
  std::string owner = owner_key(user_id, slug, host);
  std::optional<MsgDbGuard> g;
  if (auto poisoned = state.lock(g)) return poisoned;
  std::optional<Db>& db = g->db();
  if (db && db->owner == owner) return std::nullopt;
  db.reset();
  auto key = load_or_create_key(app);
  if (!key.ok()) return key.error.text;
  auto conn = open_connection(app, *key.value);
  if (!conn.ok()) return conn.error.text;
  auto bound = ensure_owner(app, std::move(*conn.value), owner, *key.value);
  if (!bound.ok()) return bound.error.text;
  db.emplace(Db{std::move(owner), std::move(*bound.value)});
  return std::nullopt;
}

}  // namespace velmora::msgdb
