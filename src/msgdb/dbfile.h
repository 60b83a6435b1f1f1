// The database file on its own, without the shell: open with its one recovery, and removal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgdb/sqlite.h"

namespace velmora::msgdb {

// The trimmed text when it is exactly 64 ASCII hex digits, else none.
std::optional<std::string> valid_key(std::string_view stored);

// One try: open, key (a raw key, so no derivation runs), read the schema table, WAL with
// synchronous NORMAL (the log copied back every 10,000 pages, flushed every 1,000), apply the
// schema. Without a key the file is plain SQLite (the baseline of the benchmark).
Result<Conn> open_file(const std::string& path, const std::string* key);
// An unusable file (not a database, corrupt, wrong key) is deleted and tried once more; any other
// failure (busy, I/O, permissions) is returned as it is and nothing is deleted.
Result<Conn> open_with_recovery(const std::string& path, const std::string* key);
// Removes path, path-wal and path-shm in this order; missing files are skipped.
Status delete_files_at(const std::string& path);
// The bytes on disk of path with its -wal and -shm companions; missing ones count 0.
std::uint64_t files_size_at(const std::string& path);

}  // namespace velmora::msgdb
