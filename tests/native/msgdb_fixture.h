// Shared by the msgdb suites: the headless application with the product's builder in a fresh
// temporary folder, the in-memory secret store, restarts over the same folder, and rows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "msgdb/msgdb.h"
#include "platform/secret_store.h"
#include "shell/app.h"
#include "support/test_app.h"

namespace msgdb_test {

namespace fs = std::filesystem;
using velmora::shell::Json;
using velmora::shell::Reply;

class MsgDbFixture : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/msgdb-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    start();
  }
  void TearDown() override {
    test_app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A fresh process on the same folder and store: the state starts closed again.
  void start() {
    test_app.reset();
    test_app = std::make_unique<velmora::test::TestApp>(root, store);
    app = test_app->app.get();
  }

  Reply call(const std::string& command, Json args = Json::object()) {
    return test_app->call(command, std::move(args));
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

  void open(const std::string& user = "u1", const std::string& slug = "acme",
            const std::string& host = "acme.velmora.test") {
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
  std::shared_ptr<velmora::platform::MemorySecretStore> store =
      std::make_shared<velmora::platform::MemorySecretStore>();
  std::unique_ptr<velmora::test::TestApp> test_app;
  velmora::shell::App* app = nullptr;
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
