// The database file itself: the one try of opening it (key, WAL, schema), recovery of an unusable
// file, and removal of the file with its -wal and -shm companions. No shell or secret store here.
#include "msgdb/dbfile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "msgdb/cipher.h"
#include "msgdb/pagecache.h"
#include "msgdb/walvfs.h"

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
    // The few deleted rows on their own, so a broad search after an open need not read the table.
    "CREATE INDEX IF NOT EXISTS idx_messages_deleted ON messages(deleted) WHERE deleted != 0;\n"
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
    // The index changes only with the searched text: a row sent again, a reaction or a status
    // leaves it alone. The earlier trigger that re-indexed on every update goes first; should
    // the open stop in between, nothing is written before the next open adds this one.
    "DROP TRIGGER IF EXISTS messages_au;\n"
    "CREATE TRIGGER IF NOT EXISTS messages_au_text AFTER UPDATE OF body_norm ON messages\n"
    "WHEN old.body_norm IS NOT new.body_norm BEGIN\n"
    "INSERT INTO messages_fts(messages_fts, rowid, body_norm) VALUES ('delete', old.rowid, old.body_norm);\n"
    "INSERT INTO messages_fts(rowid, body_norm) VALUES (new.rowid, new.body_norm);\n"
    "END;\n";

// The full-text index merges a level's segments once sixteen have gathered there instead of four:
// each entry is then copied into a merged segment fewer times over its life, so an edit call
// writes about a quarter fewer pages, while a search reads a few more, smaller segments. Only the
// merge policy changes; segments written under the old one stay as they are and are read alike.
constexpr int kAutomerge = 16;

Status set_merge_policy(Conn& conn) {
  {
    auto st = conn.prepare("SELECT v FROM messages_fts_config WHERE k = 'automerge'");
    if (!st.ok()) return st.error;
    int rc = st.value->step();
    if (rc == SQLITE_ROW && st.value->col_int(0) == kAutomerge) return std::nullopt;  // no write on every open
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return conn.error();
  }
  const std::string set =
      "INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', " + std::to_string(kAutomerge) + ")";
  return conn.exec(set.c_str());
}

// A full-text leaf is one row of messages_fts_data, whole on its table page only while it fits
// the page's usable bytes. An encrypted page keeps 80 of its 4096 bytes for its IV and HMAC, so
// the index's default leaf (4050 bytes, sized for a plain page) would spill into an overflow page
// and every leaf written, merged or read would cost two pages. Leaves are sized to the usable
// bytes with the default's margin; leaves written at another size stay as they are and read alike.
constexpr int kFtsDefaultLeaf = 4050;
constexpr int kFtsLeafMargin = 4096 - kFtsDefaultLeaf;

Result<std::int64_t> pragma_int(Conn& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st.ok()) return {std::nullopt, st.error};
  if (st.value->step() != SQLITE_ROW) return {std::nullopt, conn.error()};
  return {st.value->col_int(0), {}};
}

Status fit_leaf_size(Conn& conn) {
  auto page = pragma_int(conn, "PRAGMA page_size");
  if (!page.ok()) return page.error;
  int reserve = -1;  // -1 reads the bytes each page keeps, changing nothing
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) != SQLITE_OK || reserve < 0)
    return DbError{SQLITE_ERROR, "page reserve unknown"};
  const std::int64_t leaf = std::min<std::int64_t>(kFtsDefaultLeaf, *page.value - reserve - kFtsLeafMargin);
  std::int64_t current = kFtsDefaultLeaf;
  {
    auto st = conn.prepare("SELECT v FROM messages_fts_config WHERE k = 'pgsz'");
    if (!st.ok()) return st.error;
    int rc = st.value->step();
    if (rc == SQLITE_ROW) current = st.value->col_int(0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return conn.error();
  }
  if (current == leaf) return std::nullopt;  // no write on every open
  const std::string set = "INSERT INTO messages_fts(messages_fts, rank) VALUES ('pgsz', " + std::to_string(leaf) + ")";
  return conn.exec(set.c_str());
}

DbError fs_error(const fs::path& p, const std::error_code& ec) {
  return {SQLITE_IOERR, p.string() + ": " + ec.message()};
}

// Copying the log back into the file is most of a write's cost: the same index pages change in
// call after call, so a longer log copies each of them once for many calls. The log is still
// flushed to disk as often as the default checkpoint did (which flushes it before copying), so a
// power cut loses no more than before; a process crash loses nothing committed either way.
constexpr int kCheckpointFrames = 10000;
// The file and the engine's companions: the log, which holds up to kCheckpointFrames pages
// the file does not have yet, and the log's shared index.
constexpr const char* kFileSuffixes[] = {"", "-wal", "-shm"};
constexpr int kSyncFrames = 1000;
constexpr const char* kWalState = "velmora_wal_synced";

int on_commit(void* arg, sqlite3* db, const char* name, int frames) {
  int& synced = *static_cast<int*>(arg);
  if (frames < synced) synced = 0;  // the log started over after a checkpoint
  // Passive, as the automatic one; it flushes the log before copying. Should it fail, the log is
  // flushed on its own and the copy tried again after the next commit.
  if (frames >= kCheckpointFrames &&
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
    synced = frames;
  } else if (frames - synced >= kSyncFrames) {
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, name, SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods &&
        log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK)
      synced = frames;
  }
  return SQLITE_OK;
}

Status install_wal_hook(Conn& conn) {
  auto* synced = new (std::nothrow) int(0);
  if (!synced) return DbError{SQLITE_NOMEM, "out of memory"};
  // Owned by the connection from here, freed when it closes.
  if (sqlite3_set_clientdata(conn.raw(), kWalState, synced, [](void* p) { delete static_cast<int*>(p); }) != SQLITE_OK)
    return conn.error();
  sqlite3_wal_hook(conn.raw(), on_commit, synced);
  return std::nullopt;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The only failures that mean the file itself cannot serve: deleting it then loses nothing usable.
bool unusable(const DbError& e) {
  return e.code == SQLITE_NOTADB || e.code == SQLITE_CORRUPT;
}

}  // namespace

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

Result<Conn> open_file(const std::string& path, const std::string* key) {
  if (key && valid_key(*key) != *key) return {std::nullopt, {SQLITE_MISUSE, "invalid database key"}};
  install_page_cache();  // before the engine starts: the cipher's set-up starts it
  install_page_cipher();
  auto opened = Conn::open(path, kOpenFlags, cache_vfs());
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
  // The cipher turns secure_delete fully on: every page a write frees (the segments a full-text
  // merge replaces, above all) is read, decrypted, zeroed, encrypted and logged, about one page in
  // eight of a write. FAST still zeroes deleted content inside the pages a write changes anyway;
  // a freed page keeps its old contents, encrypted as before, until it is used again.
  if (auto e = conn.exec("PRAGMA secure_delete = FAST;")) return {std::nullopt, *e};
  if (auto e = install_wal_hook(conn)) return {std::nullopt, *e};
  // Every page read from disk is decrypted and checked; a 32 MiB page cache (filled only as pages
  // are read) keeps re-reads from paying that again.
  if (auto e = conn.exec("PRAGMA cache_size = -32768;")) return {std::nullopt, *e};
  if (auto e = conn.exec(kSchema)) return {std::nullopt, *e};
  if (auto e = set_merge_policy(conn)) return {std::nullopt, *e};
  if (auto e = fit_leaf_size(conn)) return {std::nullopt, *e};
  return {std::move(conn), {}};
}

Result<Conn> open_with_recovery(const std::string& path, const std::string* key) {
  auto first = open_file(path, key);
  if (first.ok() || !unusable(first.error)) return first;
  if (auto e = delete_files_at(path)) return {std::nullopt, *e};
  return open_file(path, key);
}

Status delete_files_at(const std::string& path) {
  for (const char* suffix : kFileSuffixes) {
    fs::path p = path + suffix;
    std::error_code ec;
    fs::remove(p, ec);  // a missing file is no error for remove()
    if (ec) return fs_error(p, ec);
  }
  return std::nullopt;
}

std::uint64_t files_size_at(const std::string& path) {
  std::uint64_t total = 0;
  for (const char* suffix : kFileSuffixes) {
    std::error_code ec;
    auto n = fs::file_size(path + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

}  // namespace velmora::msgdb
