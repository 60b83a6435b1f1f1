// Helpers of the message cache suites that open cache files directly: a folder of a test's own
// and the engine's own check of a file.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "msgdb/sqlite.h"

namespace msgdb_test {

// A new folder under /tmp, removed with all it holds when the test is over (an assertion that
// ends the test early included).
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("could not make a folder from " + tmpl);
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The engine's own check of a cache file: "ok", or what it found wrong.
inline std::string integrity_of(velmora::msgdb::Conn& c) {
  auto st = c.prepare("PRAGMA integrity_check");
  if (!st.ok()) return st.error.text;
  if (st.value->step() != SQLITE_ROW) return c.error().text;
  return st.value->col_text(0);
}

}  // namespace msgdb_test
