/*
 * Keeps media bytes as flat files in the cache directory and trims them by age. Callers pass a
 * name, media_path checks it and makes sure the directory exists, and reads and writes then work
 * on the resulting path. Cache writes go through write_file_atomic and are followed by
 * enforce_cap; reads touch the file, so its modification time serves as the clock of last use. The
 * blob functions hide errors from the block pipeline, while the cache functions return them to the
 * commands. Wiping and changing the owner drop the in-memory state before the files.
 */
#include "media/mediacache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "app/dispatcher.h"
#include "media/blockcache.h"
#include "media/pipeline.h"
#include "storage/files.h"

namespace velmora::media {

namespace fs = std::filesystem;
using storage::system_error_text;

namespace {

PathOr error(std::string text) {
  return PathOr(std::in_place_index<1>, std::move(text));
}
PathOr ok(std::string path) {
  return PathOr(std::in_place_index<0>, std::move(path));
}

// mkdir -p with mode 0700 for every directory it creates.
std::optional<std::string> make_private_dirs(const std::string& dir) {
  std::string path;
  std::size_t pos = 0;
  // Creates one prefix after another: "/a/b" gives "/a", then, when find returns npos, the whole
  // string. Searching from pos + 1 skips the root slash.
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_error_text(errno);
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final stat makes sure
  // that a directory is there.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return system_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return system_error_text(ENOTDIR);
  return std::nullopt;
}

// Twelve hex digits use the low 48 bits of one 64-bit draw. The generator is per thread and needs
// no lock; a clash of names would surface as EEXIST in the exclusive open.
std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  std::uint64_t v = rng();
  for (int i = 0; i < 12; ++i, v >>= 4) s += hex[v & 15];
  return s;
}

struct ReadOut {
  std::optional<std::vector<std::uint8_t>> bytes;  // none: missing or failed
  int err = 0;
};

ReadOut read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  std::vector<std::uint8_t> out;
  struct stat st {};
  // The size is only a hint for the allocation; the loop goes on until read returns 0, so an empty
  // file yields an empty vector, not none.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return {std::nullopt, e};
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return {std::move(out), 0};
}

}  // namespace

// Creates the directory when it is missing, so the cache comes back by itself after a wipe.
PathOr media_dir(shell::App& app) {
  std::string cache = app.cache_dir();
  if (cache.empty()) return error("uygulama önbellek dizini bulunamadı");
  std::string dir = cache + "/media";
  if (auto err = make_private_dirs(dir)) return error(*err);
  return ok(dir);
}

// The marker lies beside the media directory, not in it, so emptying that directory leaves it
// alone and the cap does not count it.
PathOr owner_marker_path(shell::App& app) {
  std::string cache = app.cache_dir();
  if (cache.empty()) return error("uygulama önbellek dizini bulunamadı");
  if (auto err = make_private_dirs(cache)) return error(*err);
  return ok(cache + "/media.owner");
}

PathOr media_path(shell::App& app, const std::string& name) {
  if (!valid_cache_name(name)) return error("geçersiz fileId");
  auto dir = media_dir(app);
  if (!is_path(dir)) return dir;
  return ok(std::get<0>(dir) + "/" + name);
}

void touch(const std::string& path) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void enforce_cap(const std::string& dir) {
  struct Entry {
    std::string path;
    std::uint64_t size;
    struct timespec mtime;
  };
  std::vector<Entry> files;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string p = it->path().string();
    struct stat st {};
    // lstat does not follow links, so symbolic links and subdirectories are neither counted nor
    // deleted.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({p, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (total <= kCacheCap) return;
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  // Oldest first, until the total fits: files of 300, 200 and 100 MiB make 600, and deleting the
  // first leaves 300, under the 512 MiB cap. A file that cannot be deleted keeps its share of the
  // total and the next one is tried.
  for (const Entry& f : files) {
    if (total <= kCacheCap) break;
    if (::unlink(f.path.c_str()) == 0) total = total >= f.size ? total - f.size : 0;
  }
}

std::optional<std::string> write_file_atomic(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             const std::function<bool()>& commit) {
  // "~" is outside the cache name rule, so a temporary file never shadows a cached name.
  std::string tmp = path + "~" + random_suffix();
  // Exclusive creation fails rather than reuse a file another writer has open.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return system_error_text(errno);
  std::size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return system_error_text(e);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return system_error_text(e);
  }
  // Checked after the temporary exists: a wipe that removed the directory since then leaves the
  // rename nothing to move, and one that comes after it removes the renamed file.
  if (commit && !commit()) {
    ::unlink(tmp.c_str());
    return std::string("write dropped");
  }
  // Both names are in one directory, so the rename replaces path in one step and a reader finds
  // either the old content or the new.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return system_error_text(e);
  }
  return std::nullopt;
}

// None stands for a bad name, a missing file and a read error alike; the pipeline treats all three
// as not cached.
std::optional<std::vector<std::uint8_t>> blob_read(shell::App& app, const std::string& name) {
  auto path = media_path(app, name);
  if (!is_path(path)) return std::nullopt;
  auto r = read_whole(std::get<0>(path));
  if (!r.bytes) return std::nullopt;
  touch(std::get<0>(path));
  return std::move(r.bytes);
}

void blob_write(shell::App& app, const std::string& name, const std::vector<std::uint8_t>& bytes,
                const std::function<bool()>& commit) {
  auto path = media_path(app, name);
  if (!is_path(path)) return;
  // A dropped or failed write ends here, without trimming. After a good one the new file is the
  // newest, so trimming reaches it last.
  if (write_file_atomic(std::get<0>(path), bytes.data(), bytes.size(), commit)) return;
  touch(std::get<0>(path));
  auto dir = media_dir(app);
  if (is_path(dir)) enforce_cap(std::get<0>(dir));
}

void blob_remove(shell::App& app, const std::string& name) {
  auto path = media_path(app, name);
  if (is_path(path)) ::unlink(std::get<0>(path).c_str());
}

std::variant<std::vector<std::uint8_t>, std::string> cache_get(shell::App& app, const std::string& file_id) {
  using Out = std::variant<std::vector<std::uint8_t>, std::string>;
  auto path = media_path(app, file_id);
  if (!is_path(path)) return Out(std::in_place_index<1>, std::get<1>(path));
  auto r = read_whole(std::get<0>(path));
  if (!r.bytes) {
    // A missing file is success with no bytes, so a caller cannot tell it from an empty cached
    // file.
    if (r.err == ENOENT) return Out(std::in_place_index<0>);
    return Out(std::in_place_index<1>, system_error_text(r.err));
  }
  touch(std::get<0>(path));
  return Out(std::in_place_index<0>, std::move(*r.bytes));
}

std::optional<std::string> cache_put(shell::App& app, const std::string& name, const std::uint8_t* data,
                                     std::size_t size) {
  auto path = media_path(app, name);
  if (!is_path(path)) return std::get<1>(path);
  // A file larger than the whole cache would only push everything else out and then itself.
  if (size > kCacheCap) return std::string(kTooLarge);
  if (auto err = write_file_atomic(std::get<0>(path), data, size)) return err;
  touch(std::get<0>(path));
  auto dir = media_dir(app);
  if (!is_path(dir)) return std::get<1>(dir);
  enforce_cap(std::get<0>(dir));
  return std::nullopt;
}

std::optional<std::string> cache_wipe(shell::App& app) {
  // Raises the generation first, so disk writes already queued for the old state fail their commit
  // check.
  clear_media_ram(app);
  // The marker goes before the files: should the deletion fail halfway, no owner is recorded and
  // the next cache_ensure_owner clears again.
  auto marker = owner_marker_path(app);
  if (!is_path(marker)) return std::get<1>(marker);
  ::unlink(std::get<0>(marker).c_str());
  auto dir = media_dir(app);
  if (!is_path(dir)) return std::get<1>(dir);
  std::error_code ec;
  fs::remove_all(std::get<0>(dir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
  return std::nullopt;
}

std::variant<CacheStats, std::string> cache_stats(shell::App& app) {
  using Out = std::variant<CacheStats, std::string>;
  auto dir = media_dir(app);
  if (!is_path(dir)) return Out(std::in_place_index<1>, std::get<1>(dir));
  CacheStats s;
  std::error_code ec;
  fs::directory_iterator it(std::get<0>(dir), ec), end;
  // A directory that cannot be listed gives zeros instead of an error.
  if (ec) return s;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    s.bytes += static_cast<std::uint64_t>(st.st_size);
    s.files += 1;
  }
  return s;
}

std::optional<std::string> cache_ensure_owner(shell::App& app, const std::string& owner) {
  if (owner.empty()) return std::string("owner boş olamaz");
  auto marker = owner_marker_path(app);
  if (!is_path(marker)) return std::get<1>(marker);
  const std::string& mpath = std::get<0>(marker);
  auto current = storage::read_text_file(mpath);
  // The same owner keeps everything, in memory and on disk; a missing or unreadable marker counts
  // as a different owner.
  if (current.text && *current.text == owner) return std::nullopt;
  clear_media_ram(app);
  auto dir = media_dir(app);
  if (!is_path(dir)) return std::get<1>(dir);
  std::error_code ec;
  fs::remove_all(std::get<0>(dir), ec);
  // Written last: if the work stops before this, the old marker stays and the next call clears
  // again.
  return write_file_atomic(mpath, reinterpret_cast<const std::uint8_t*>(owner.data()), owner.size());
}

void register_media_cache_commands(app::Dispatcher& d) {
  using app::CommandCtx;
  using shell::Json;
  using shell::Reply;
  d.add_sync("media_cache_get", [](CommandCtx& c) {
    auto r = cache_get(c.app, c.args.text("fileId"));
    if (r.index() == 1) return Reply::error(std::get<1>(r));
    return Reply::bytes(std::move(std::get<0>(r)));
  });
  // The body carries the raw bytes, so the name travels in a header; it is checked as visible
  // ASCII before the cache name rule sees it.
  d.add_sync("media_cache_put", [](CommandCtx& c) {
    auto name = c.args.headers().get("fileid");
    if (!name) return Reply::error("fileId header yok");
    if (!visible_ascii(*name)) return Reply::error("failed to convert header to a str");
    const shell::Bytes* body = c.args.raw();
    if (!body) return Reply::error("gövde raw değil");
    if (auto err = cache_put(c.app, *name, body->data(), body->size())) return Reply::error(*err);
    return Reply::null();
  });
  d.add_sync("media_cache_wipe", [](CommandCtx& c) {
    if (auto err = cache_wipe(c.app)) return Reply::error(*err);
    return Reply::null();
  });
  d.add_sync("media_cache_stats", [](CommandCtx& c) {
    auto r = cache_stats(c.app);
    if (r.index() == 1) return Reply::error(std::get<1>(r));
    const CacheStats& s = std::get<0>(r);
    Json out = Json::object();
    out["bytes"] = s.bytes;
    out["files"] = s.files;
    return Reply::json(out);
  });
  d.add_sync("media_cache_ensure_owner", [](CommandCtx& c) {
    if (auto err = cache_ensure_owner(c.app, c.args.text("owner"))) return Reply::error(*err);
    return Reply::null();
  });
}

}  // namespace velmora::media
