// Shared by the msgdb suites: an application handle whose data directory is a fresh temporary
// folder, the in-memory secret store, the real dispatcher with the msgdb commands, and rows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib/dispatcher.h"
#include "lib/secrets.h"
#include "msgdb/msgdb.h"
#include "platform/secret_store.h"
#include "shell/app.h"

namespace msgdb_test {

namespace fs = std::filesystem;
using velmora::shell::Json;
using velmora::shell::Reply;

// Only the directories matter to the cache; the rest of the shell is never reached.
class DirApp : public velmora::shell::App {
 public:
  explicit DirApp(std::string root) : root_(std::move(root)) {}
  const velmora::config::AppContext& context() const override { std::abort(); }
  velmora::shell::Window* window(std::string_view) override { return nullptr; }
  std::vector<velmora::shell::Window*> windows() override { return {}; }
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  // Not marked override: older shell headers lack these two.
  velmora::shell::TaskPool& task_pool() { std::abort(); }
  void post_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void exit(int) override {}
  void request_restart() override {}
  bool open_uri(const std::string&) { return false; }
  std::string data_dir() const override { return root_ + "/data"; }
  std::string cache_dir() const override { return root_ + "/cache"; }
  std::string downloads_dir() const override { return root_ + "/Downloads"; }
  std::string home_dir() const override { return root_ + "/home"; }

 private:
  std::string root_;
};

class MsgDbFixture : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/msgdb-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    start();
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A fresh process on the same folder and store: the state starts closed again.
  void start() {
    app = std::make_unique<DirApp>(root);
    app->manage(std::make_shared<velmora::msgdb::MsgDb>());
    app->manage(std::make_shared<velmora::lib::Secrets>(velmora::lib::Secrets{store}));
    dispatcher = velmora::lib::Dispatcher();
    velmora::msgdb::register_msgdb_commands(dispatcher);
  }

  Reply call(const std::string& command, Json args = Json::object()) {
    velmora::shell::Invocation inv;
    inv.command = command;
    inv.payload = std::move(args);
    inv.window = "main";
    std::optional<Reply> out;
    bool handled = dispatcher.dispatch(*app, inv, [&](Reply r) { out = std::move(r); });
    EXPECT_TRUE(handled) << command;
    return out ? *out : Reply::error("no reply");
  }
  // The JSON answer; a failure of the test when the command rejects.
  Json ok(const std::string& command, Json args = Json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_FALSE(r.is_error()) << command << ": " << r.error_text();
    return r.is_error() ? Json() : r.value();
  }
  std::string err(const std::string& command, Json args = Json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_TRUE(r.is_error()) << command << " answered " << r.value().dump();
    return r.error_text();
  }

  void open(const std::string& user = "u1", const std::string& slug = "acme", const std::string& host = "acme.velmora.test") {
    ok("msgdb_open", {{"userId", user}, {"slug", slug}, {"host", host}});
  }

  std::string db_file() const { return root + "/data/msgcache.db"; }
  std::string read_file(const std::string& p) const {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void write_file(const std::string& p, const std::string& data) const {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  }

  std::string root;
  std::shared_ptr<velmora::platform::MemorySecretStore> store = std::make_shared<velmora::platform::MemorySecretStore>();
  std::unique_ptr<DirApp> app;
  velmora::lib::Dispatcher dispatcher;
};

// One MsgRowIn as the page sends it; the wire names the message so answers are easy to read.
inline Json row(const std::string& id, const std::string& conv, std::int64_t seq, const std::string& body = "",
                bool deleted = false, const std::string& sent_at = "") {
  return {{"id", id},
          {"convId", conv},
          {"seq", seq},
          {"senderId", "s1"},
          {"senderName", "Ayşe"},
          {"type", "text"},
          {"sentAt", sent_at.empty() ? "2026-01-01T00:00:" + std::to_string(10 + seq % 50) + "Z" : sent_at},
          {"body", body},
          {"bodyNorm", body},
          {"deleted", deleted},
          {"wire", "w:" + id}};
}

}  // namespace msgdb_test
