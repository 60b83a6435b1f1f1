// The media file cache: one flat directory "media" in the cache directory, capped at 512 MiB by
// deleting the least recently used files, bound to one owner by media.owner. Every file is
// written under a temporary name and renamed, so a reader never sees a torn file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::media {

inline constexpr std::uint64_t kCacheCap = 536'870'912;
inline constexpr const char* kTooLarge = "dosya çok büyük (512 MB tavanı)";

// A path, or the error text that kept it from being made.
using PathOr = std::variant<std::string, std::string>;
inline bool is_path(const PathOr& p) {
  return p.index() == 0;
}

PathOr media_dir(shell::App& app);
PathOr media_path(shell::App& app, const std::string& name);
PathOr owner_marker_path(shell::App& app);

// Sets the modification time to now (access time unchanged); failures ignored.
void touch(const std::string& path);
// Deletes the oldest files (modification time, stable) until the directory holds at most the cap.
void enforce_cap(const std::string& dir);

// Writes bytes as the whole content of path (mode 0600) through a temporary file beside it whose
// name breaks the cache name rule; commit, when given, is asked just before the rename and a
// false answer drops the write. Error text on failure.
std::optional<std::string> write_file_atomic(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             const std::function<bool()>& commit = {});

// The block pipeline's reader and writer: failures are silent.
std::optional<std::vector<std::uint8_t>> blob_read(shell::App& app, const std::string& name);
void blob_write(shell::App& app, const std::string& name, const std::vector<std::uint8_t>& bytes,
                const std::function<bool()>& commit = {});
void blob_remove(shell::App& app, const std::string& name);

// The five commands' bodies (the dispatcher wraps them).
struct CacheStats {
  std::uint64_t bytes = 0, files = 0;
};
std::variant<std::vector<std::uint8_t>, std::string> cache_get(shell::App& app, const std::string& file_id);
std::optional<std::string> cache_put(shell::App& app, const std::string& name, const std::uint8_t* data,
                                     std::size_t size);
std::optional<std::string> cache_wipe(shell::App& app);
std::variant<CacheStats, std::string> cache_stats(shell::App& app);
std::optional<std::string> cache_ensure_owner(shell::App& app, const std::string& owner);

void register_media_cache_commands(app::Dispatcher& d);

}  // namespace velmora::media
