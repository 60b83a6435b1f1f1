// Named secrets, the secrets directory and the atomic file write.
#include "storage/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "storage/files.h"

namespace velmora::storage {

namespace fs = std::filesystem;

namespace {

const char kBadKey[] = "geçersiz anahtar";

// ASCII letters, digits, ".", "_" and "-"; a key of dots alone would name the directory or its
// parent instead of a file in it.
bool valid_key(const std::string& key) {
  if (key.empty()) return false;
  bool only_dots = true;
  for (unsigned char c : key) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
    if (c != '.') only_dots = false;
  }
  return !only_dots;
}

platform::SecretStore& store_of(shell::App& app) {
  return *app.state<Secrets>().store;
}

PathResult secret_path(shell::App& app, const std::string& key) {
  if (!valid_key(key)) return {std::nullopt, kBadKey};
  PathResult dir = secrets_dir(app);
  if (!dir.path) return {std::nullopt, dir.error};
  return {(fs::path(*dir.path) / key).string(), {}};
}

// Removes a file; a missing one is fine. Returns the system's error text otherwise.
std::optional<std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return system_error_text(errno);
}

std::string temp_path_for(const std::string& target) {
  fs::path p(target);
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  std::string tmp = (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot) + ".tmp";
  // A target already named *.tmp must not be its own temporary file.
  if (tmp == name) tmp = name + ".tmp";
  return (p.parent_path() / tmp).string();
}

}  // namespace

PathResult secrets_dir(shell::App& app) {
  PathResult data = data_dir(app);
  if (!data.path) return data;
  std::string dir = (fs::path(*data.path) / "secrets").string();
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return {std::nullopt, system_error_text(errno)};
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {std::nullopt, system_error_text(errno)};
    if (!S_ISDIR(st.st_mode)) return {std::nullopt, system_error_text(ENOTDIR)};
    // An older installation may have left it open to others; tightening it is best effort.
    if ((st.st_mode & 07777) != 0700) (void)::chmod(dir.c_str(), 0700);
  }
  return {dir, {}};
}

platform::SecretRead secret_read(shell::App& app, const std::string& key) {
  if (!valid_key(key)) return {std::nullopt, kBadKey};
  platform::SecretRead item = store_of(app).get(key);
  if (item.error) return {std::nullopt, item.error};
  if (item.value) {
    if (!valid_utf8(*item.value)) return {std::nullopt, system_error_text(EILSEQ)};
    return item;
  }
  PathResult path = secret_path(app, key);
  if (!path.path) return {std::nullopt, path.error};
  TextRead file = read_text_file(*path.path);
  if (file.error) return {std::nullopt, file.error};
  return {file.text, std::nullopt};
}

std::optional<std::string> secret_write(shell::App& app, const std::string& key, const std::string& value) {
  if (!valid_key(key)) return kBadKey;
  if (auto err = store_of(app).set(key, value)) return err;
  // The store holds the value now; an old copy in a file must not stay readable.
  PathResult path = secret_path(app, key);
  if (path.path) (void)remove_file(*path.path);
  return std::nullopt;
}

std::optional<std::string> secret_remove(shell::App& app, const std::string& key) {
  if (!valid_key(key)) return kBadKey;
  if (auto err = store_of(app).remove(key)) return err;
  PathResult path = secret_path(app, key);
  if (!path.path) return path.error;
  return remove_file(*path.path);
}

std::optional<std::string> write_atomic(const std::string& target, std::string_view data) {
  const std::string tmp = temp_path_for(target);
  // Created 0600 so the bytes are never readable by others, not even for a moment.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return system_error_text(errno);
  // A leftover temporary file keeps its old mode through O_CREAT; failure here is harmless.
  (void)::fchmod(fd, 0600);

  auto fail = [&](int err) -> std::optional<std::string> {
    ::close(fd);
    return system_error_text(err);
  };
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return system_error_text(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return system_error_text(errno);
  return std::nullopt;
}

}  // namespace velmora::storage
