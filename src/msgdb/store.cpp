// The cache in the data directory: its path, its key in the secret store, the open for an owner.
#include "msgdb/store.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/app.h"
#include "storage/secrets.h"

namespace velmora::msgdb {

namespace fs = std::filesystem;

namespace {

DbError fs_error(const fs::path& p, const std::error_code& ec) {
  return {SQLITE_IOERR, p.string() + ": " + ec.message()};
}

Status insert_owner(Conn& conn, const std::string& owner) {
  auto st = conn.prepare("INSERT OR REPLACE INTO meta (k, v) VALUES ('owner', ?1)");
  if (!st.ok()) return st.error;
  st.value->bind(1, owner);
  if (st.value->step() != SQLITE_DONE) return conn.error();
  return std::nullopt;
}

}  // namespace

// With host h, slug s and user u the result is h|s:u, five characters, the 2 being the separators.
// ensure_owner compares this text with the stored one, so a change in its format makes it delete
// existing databases.
std::string owner_key(std::string_view user_id, std::string_view slug, std::string_view host) {
  std::string k;
  k.reserve(host.size() + slug.size() + user_id.size() + 2);
  k.append(host).append("|").append(slug).append(":").append(user_id);
  return k;
}

Result<std::string> db_path(shell::App& app) {
  std::string dir = app.data_dir();
  if (dir.empty()) return {std::nullopt, {SQLITE_CANTOPEN, "no data directory"}};
  std::error_code ec;
  // A directory that already exists is no error; a failure comes back in ec instead of as an
  // exception.
  fs::create_directories(dir, ec);  // mode 0777 before the umask
  if (ec) return {std::nullopt, fs_error(dir, ec)};
  return {(fs::path(dir) / kDbFile).string(), {}};
}

Status delete_db_files(shell::App& app) {
  auto path = db_path(app);
  if (!path.ok()) return path.error;
  return delete_files_at(*path.value);
}

Result<std::string> load_or_create_key(shell::App& app) {
  platform::SecretRead read = storage::secret_read(app, kKeyName);
  if (read.error) return {std::nullopt, {SQLITE_ERROR, *read.error}};
  if (read.value) {
    if (auto k = valid_key(*read.value)) return {std::move(*k), {}};
  }
  unsigned char raw[32];
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // from got until all 32 are filled.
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
  // Each byte gives two digits, high half first: 0xa7 becomes a7, and 32 bytes make 64 digits.
  for (unsigned char b : raw) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  // Stored before it is handed out: a database encrypted with a key that was not saved could not
  // be opened on the next start.
  if (auto err = storage::secret_write(app, kKeyName, key)) return {std::nullopt, {SQLITE_ERROR, *err}};
  return {std::move(key), {}};
}

Result<Conn> open_connection(shell::App& app, const std::string& key) {
  auto path = db_path(app);
  if (!path.ok()) return {std::nullopt, path.error};
  return open_with_recovery(*path.value, &key);
}

Result<Conn> ensure_owner(shell::App& app, Conn conn, const std::string& owner, const std::string& key) {
  std::optional<std::string> stored;
  {
    // The inner scope finalizes this statement before conn is moved or closed; still alive, it
    // would keep the closed connection and its file open.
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
  // Reached with a database that had no owner or with the new one; conn is held by value, so a
  // failure here closes it.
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
  // The previous owner's connection closes before ensure_owner may delete the files it uses. From
  // here a failure leaves no database open, and the next call starts over.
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
