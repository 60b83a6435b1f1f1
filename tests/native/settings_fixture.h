// A temporary data directory and a minimal application handle holding the secret store, for the
// settings and secrets tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/app_config.h"
#include "lib/dispatcher.h"
#include "lib/secrets.h"
#include "lib/settings_cmds.h"
#include "platform/secret_store.h"
#include "shell/app.h"

namespace velmora::testing {

namespace fs = std::filesystem;

class TestApp : public shell::App {
 public:
  explicit TestApp(std::string data) : data_(std::move(data)) {}
  const config::AppContext& context() const override { return ctx_; }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::vector<shell::Window*> windows() override { return {}; }
  void emit(std::string_view, const shell::Json&) override {}
  void emit_to(std::string_view, std::string_view, const shell::Json&) override {}
  void post_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void exit(int) override {}
  void request_restart() override {}
  std::string data_dir() const override { return data_; }
  std::string cache_dir() const override { return data_ + "-cache"; }
  std::string downloads_dir() const override { return data_ + "-downloads"; }
  std::string home_dir() const override { return data_ + "-home"; }

 private:
  std::string data_;
  config::AppContext ctx_;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// One application "run" over a data directory: handle, store and the registered commands.
struct AppRun {
  explicit AppRun(const std::string& data, std::shared_ptr<platform::MemorySecretStore> s = nullptr)
      : app(data), store(s ? s : std::make_shared<platform::MemorySecretStore>()) {
    app.manage(std::make_shared<lib::Secrets>(lib::Secrets{store}));
    lib::register_settings_commands(dispatcher);
  }

  // Calls a command the way a page does and returns its reply.
  shell::Reply call(const std::string& cmd, shell::Json args = shell::Json::object()) {
    shell::Invocation inv;
    inv.command = cmd;
    inv.payload = std::move(args);
    inv.window = "main";
    std::optional<shell::Reply> out;
    bool handled = dispatcher.dispatch(app, inv, [&](shell::Reply r) { out = std::move(r); });
    EXPECT_TRUE(handled) << cmd;
    return out ? *out : shell::Reply::error("no reply");
  }

  TestApp app;
  std::shared_ptr<platform::MemorySecretStore> store;
  lib::Dispatcher dispatcher;
};

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-settings-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    data_ = root_ / "data" / "com.dorvane.velmora.desktop";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_, data_;
};

}  // namespace velmora::testing
