/*
 * Creates a folder and takes group and other permissions off it and everything below it. Failures
 * come back as text, nullopt meaning success; an entry that cannot be changed does not stop the
 * walk.
 */
#include "shell/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& p, const std::string& what) {
  return p.string() + ": " + what;
}

// Owner bits only; a folder keeps rwx so the client can still enter it.
std::optional<std::string> tighten(const fs::path& p, bool dir) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return failure(p, std::strerror(errno));
  // chmod follows links, so it would change the target, which may lie outside the folder.
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  // A file with 0644 becomes 0600, one with 0755 becomes 0700.
  mode_t want = dir ? 0700 : (st.st_mode & 0700);
  if ((st.st_mode & 07777) == want) return std::nullopt;
  if (::chmod(p.c_str(), want) != 0) return failure(p, std::strerror(errno));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> make_private_dir(const std::string& path) {
  if (path.empty()) return std::string("no folder given");
  fs::path dir(path);
  // Missing parents too: the XDG folders themselves are meant to be 0700.
  fs::path at;
  // For "/a/b" this tries "/", "/a" and "/a/b"; folders that exist are passed over unchanged.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return failure(at, std::strerror(errno));
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return failure(dir, "not a folder");
  // mkdir leaves an existing folder's mode alone, so it is set here.
  if (::chmod(dir.c_str(), 0700) != 0) return failure(dir, std::strerror(errno));
  std::optional<std::string> first;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return failure(dir, ec.message());
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return failure(dir, ec.message());
    auto status = it->symlink_status(ec);
    if (ec) continue;  // gone meanwhile
    // Runs before increment enters the folder, so one that lacked owner rights can be walked too.
    if (auto err = tighten(it->path(), fs::is_directory(status)); err && !first) first = err;
  }
  return first;
}

}  // namespace velmora::shell
