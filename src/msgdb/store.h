// Below the commands: the database files, the key in the secret store, opening with its one
// recovery for an unusable file, and the binding of the file to one owner. Every function here is
// called with the MsgDb lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "msgdb/dbfile.h"
#include "msgdb/msgdb.h"
#include "msgdb/sqlite.h"

namespace velmora::msgdb {

inline constexpr const char* kKeyName = "msgcache.key";
inline constexpr const char* kDbFile = "msgcache.db";

// host "|" slug ":" user id, the same text as the page's owner key.
std::string owner_key(std::string_view user_id, std::string_view slug, std::string_view host);

// <data dir>/msgcache.db, creating the data directory with its parents.
Result<std::string> db_path(shell::App& app);
// Removes the database, its -wal and its -shm file; missing files are skipped.
Status delete_db_files(shell::App& app);

// The stored key, or a new one when none is stored or the stored one is invalid. A store that
// fails to answer is an error: replacing the key would destroy the history.
Result<std::string> load_or_create_key(shell::App& app);
// Opens and keys the database; an unusable file (not a database, corrupt, wrong key) is deleted
// and opened once more. Any other failure is returned as it is.
Result<Conn> open_connection(shell::App& app, const std::string& key);

// Keeps conn when the database is this owner's or has no owner yet; another owner's database is
// deleted and created anew.
Result<Conn> ensure_owner(shell::App& app, Conn conn, const std::string& owner, const std::string& key);

// The body of msgdb_open: none on success, else the error text.
std::optional<std::string> open_for_owner(shell::App& app, MsgDb& state, std::string_view user_id,
                                          std::string_view slug, std::string_view host);

}  // namespace velmora::msgdb
