// Minimal secrets directory and atomic write, until the secrets module lands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/secrets.h"

namespace velmora::lib {

// An existing directory is no error, and its mode is set to owner-only on each call, not just at
// creation.
DirResult secrets_dir(shell::App& app) {
  std::string data = app.data_dir();
  if (data.empty()) return {std::nullopt, "data directory unavailable"};
  std::filesystem::path dir = std::filesystem::path(data) / "secrets";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {std::nullopt, ec.message()};
  ::chmod(dir.c_str(), 0700);
  return {dir.string(), {}};
}

// Writes a sibling file, "settings.tmp" for "settings.json", and renames it over the target. Until
// the rename, a failure leaves the old target as it was.
std::optional<std::string> write_atomic(const std::string& target, std::string_view data) {
  std::filesystem::path tmp = std::filesystem::path(target).replace_extension("tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  ::fchmod(fd, 0600);
  std::size_t off = 0;
  // write may accept fewer bytes than asked, so the loop continues from off; an interrupted call
  // is simply repeated.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = std::strerror(errno);
      ::close(fd);
      return e;
    }
    off += static_cast<std::size_t>(n);
  }
  // Must precede the rename, or a crash could leave the new name pointing at incomplete data.
  if (::fsync(fd) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return e;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace velmora::lib
