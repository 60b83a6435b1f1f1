// The self-update plugin behind plugin:updater|*: reads the release manifest, downloads the
// release for this platform, checks its minisign signature against the configured key, and puts
// it in place of the running executable. One download or install runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace velmora::net {
class Client;
}
namespace velmora::shell::plugins {
class Table;
}

namespace velmora::app::updater {

inline constexpr const char* kPlatform = "linux-x86_64";
// The answer a second caller gets while a download or install runs.
inline constexpr const char* kBusy = "an update is already being downloaded or installed";

struct Release {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  std::string date;
  std::string notes;
  shell::Json raw;
};

// Whether candidate is a semantic version above current; false when either does not parse.
bool newer_version(const std::string& candidate, const std::string& current);

// The platform's release when the manifest offers a newer one, nothing when it offers none, or
// the error text of a malformed manifest.
std::variant<std::optional<Release>, std::string> release_from_manifest(const std::string& body,
                                                                        const std::string& current,
                                                                        const std::string& platform = kPlatform);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  std::string current_version;
  // The executable to replace, resolved at start (after a rename /proc/self/exe names the
  // deleted file).
  std::string target;
  std::string work_dir;  // where downloads land before they are checked
  net::Client* client = nullptr;
};

class Updater {
 public:
  explicit Updater(Config c) : cfg_(std::move(c)) {}

  std::variant<std::optional<Release>, std::string> check(std::stop_token stop);
  // Download and check; the checked file stays for install. Errors leave no file behind.
  std::optional<std::string> download(const Release& r, const Progress& p, std::stop_token stop);
  // Installs the last checked download over the target.
  std::optional<std::string> install();
  std::optional<std::string> download_and_install(const Release& r, const Progress& p, std::stop_token stop);

  // Releases answered by check, by handle.
  int remember(Release r);
  std::optional<Release> release(int rid) const;

  const Config& config() const { return cfg_; }
  std::string download_path() const { return cfg_.work_dir + "/release.download"; }
  std::string verified_path() const { return cfg_.work_dir + "/release.verified"; }

  // Holds the one-operation guard for its lifetime; false when another operation has it.
  class Guard {
   public:
    explicit Guard(std::atomic<bool>& busy) : busy_(busy), owned_(!busy.exchange(true)) {}
    ~Guard() {
      if (owned_) busy_ = false;
    }
    bool owned() const { return owned_; }

   private:
    std::atomic<bool>& busy_;
    bool owned_;
  };
  std::atomic<bool>& busy() { return busy_; }

  // The two halves for a caller that already holds a Guard.
  std::optional<std::string> download_held(const Release& r, const Progress& p, std::stop_token stop);
  std::optional<std::string> install_held();

 private:
  Config cfg_;
  std::atomic<bool> busy_{false};
  mutable std::mutex mu_;
  std::map<int, Release> releases_;
  int next_rid_ = 1;
};

// Copies file beside target (mode 0755, flushed) and renames it over target.
std::optional<std::string> replace_executable(const std::string& file, const std::string& target);
// The running executable's path, read once at start.
std::string running_executable();

// The plugin's commands check, download, install and download_and_install. make builds the
// updater on first use, once the application's context and directories exist.
void install_updater_plugin(shell::plugins::Table& plugin, std::function<std::shared_ptr<Updater>(shell::App&)> make);
// The updater of the application's configuration for the given target.
std::shared_ptr<Updater> updater_from_config(shell::App& app, const std::string& target, net::Client* client = nullptr);

}  // namespace velmora::app::updater
