// The engine's own check of a cache file: "ok", or what it found wrong.
#pragma once

#include <string>

#include "msgdb/sqlite.h"

namespace msgdb_test {

inline std::string integrity_of(velmora::msgdb::Conn& c) {
  auto st = c.prepare("PRAGMA integrity_check");
  if (!st.ok()) return st.error.text;
  if (st.value->step() != SQLITE_ROW) return c.error().text;
  return st.value->col_text(0);
}

}  // namespace msgdb_test
