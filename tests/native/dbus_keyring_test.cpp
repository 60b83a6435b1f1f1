// The secret commands against a real Secret Service (gnome-keyring on a private session bus, see
// run-with-keyring.sh), checked from outside with secret-tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/app_config.h"
#include "config/assets.h"
#include "platform/platform.h"
#include "support/test_app.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Stores, reads and deletes secrets through the application's commands and compares the outcome
// with what secret-tool, a separate client, sees in the same keyring. The fixture builds an app on
// the platform's secret store and deletes the two keys it uses afterwards, because the keyring
// outlives a single test. The failure case needs a broken bus address from process start, so one
// test runs this same binary again with a changed environment and a filter, and judges the child
// by its exit status and output.
struct Output {
  int status = -1;
  std::string out;
};

// Runs a shell command line with optional stdin text; stdout and the exit status.
Output sh(const std::string& cmd, const std::string& input = {}) {
  std::string line = cmd;
  std::string in_path;
  // popen gives one direction only, so the input goes through a temporary file. The process id in
  // its name keeps parallel test processes apart.
  if (!input.empty()) {
    in_path = (fs::temp_directory_path() / ("velmora-in-" + std::to_string(::getpid()))).string();
    std::ofstream(in_path, std::ios::binary) << input;
    line += " < '" + in_path + "'";
  }
  Output o;
  FILE* p = ::popen(line.c_str(), "r");
  // The status stays -1 when the shell could not be started, which no real exit status equals.
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int st = ::pclose(p);
  // WEXITSTATUS is meaningful only after a normal exit; a shell killed by a signal is reported as
  // -1.
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (!in_path.empty()) fs::remove(in_path);
  return o;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves app_ null, which is why TearDown tests it.
    if (!std::getenv("VELMORA_KEYRING")) GTEST_SKIP() << "needs tests/native/run-with-keyring.sh";
    auto ctx = config::build_context(config::embedded_assets());
    // Lookups with secret-tool search under the application identifier, taken from the same
    // configuration the store is built with.
    schema_ = ctx.config.identifier;
    app::BuildOptions opts;
    opts.secret_store = platform::make_secret_store(ctx);
    app_ = std::make_unique<test::TestApp>(opts);
  }
  void TearDown() override {
    if (app_) {
      for (const char* k : {"session", "msgcache.key"}) app_->call("secret_delete", {{"key", k}});
    }
  }

  // The single quotes are for the shell, so neither the identifier nor the key may contain one.
  std::string attrs(const std::string& key) const { return "xdg:schema '" + schema_ + "' key '" + key + "'"; }
  // Error output is dropped so that out holds the secret alone, and an item that is not found
  // gives an empty string.
  Output lookup(const std::string& key) const { return sh("secret-tool lookup " + attrs(key) + " 2>/dev/null"); }

  // True when some file under the data directory holds the text.
  bool in_any_file(const std::string& text) const {
    for (const auto& e : fs::recursive_directory_iterator(app_->app->data_dir())) {
      if (!e.is_regular_file()) continue;
      // Binary mode keeps the bytes as stored, so the search sees them unchanged.
      std::ifstream in(e.path(), std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (body.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string schema_;
  std::unique_ptr<test::TestApp> app_;
};

TEST_F(KeyringTest, SecretSetLandsInTheSecretServiceNotInAFile) {
  // The helpers derive the schema from the configuration, so without this literal a changed
  // identifier would go unnoticed while stored items became unreachable.
  ASSERT_EQ(schema_, "com.dorvane.velmora.desktop");
  // Quotes, braces, Turkish letters and a four-byte UTF-8 sequence check that the value survives
  // byte for byte.
  const std::string value = "{\"token\":\"gizli-Çığ-\xF0\x9F\x94\x91\"}";
  auto r = app_->call("secret_set", {{"key", "session"}, {"value", value}});
  ASSERT_FALSE(r.is_error()) << r.error_text();

  Output found = lookup("session");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, value);
  EXPECT_FALSE(fs::exists(fs::path(app_->app->data_dir()) / "secrets" / "session"));
  // The search uses a plain ASCII part of the value, which would still match if the rest had been
  // escaped on writing.
  EXPECT_FALSE(in_any_file("gizli")) << "the secret must not be written to disk by the application";

  auto got = app_->call("secret_get", {{"key", "session"}});
  ASSERT_FALSE(got.is_error()) << got.error_text();
  EXPECT_EQ(got.value(), value);
}

TEST_F(KeyringTest, OneItemPerKeyAndDeleteRemovesIt) {
  ASSERT_FALSE(app_->call("secret_set", {{"key", "session"}, {"value", "first"}}).is_error());
  ASSERT_FALSE(app_->call("secret_set", {{"key", "session"}, {"value", "second"}}).is_error());
  // Both output streams are merged so that the attribute lines are counted whichever one carries
  // them.
  Output all = sh("secret-tool search --all " + attrs("session") + " 2>&1");
  size_t items = 0;
  // One attribute line stands for one item; a second set that added an item instead of replacing
  // it would give a count of 2.
  for (size_t at = all.out.find("attribute.key = session"); at != std::string::npos;
       at = all.out.find("attribute.key = session", at + 1))
    ++items;
  EXPECT_EQ(items, 1u) << all.out;
  EXPECT_EQ(lookup("session").out, "second");

  ASSERT_FALSE(app_->call("secret_delete", {{"key", "session"}}).is_error());
  EXPECT_EQ(lookup("session").out, "");
  // A missing key reads as null, not as an error.
  EXPECT_EQ(app_->call("secret_get", {{"key", "session"}}).value(), nullptr);
  EXPECT_FALSE(app_->call("secret_delete", {{"key", "session"}}).is_error()) << "deleting nothing succeeds";
}

TEST_F(KeyringTest, ReadsAnItemStoredByAnotherClientAndReplacesALegacyFile) {
  // sh passes the text without a trailing newline, so the stored secret is exactly what is
  // compared below.
  ASSERT_EQ(sh("secret-tool store --label=test " + attrs("msgcache.key"), "anahtar-42").status, 0);
  auto got = app_->call("secret_get", {{"key", "msgcache.key"}});
  ASSERT_FALSE(got.is_error()) << got.error_text();
  EXPECT_EQ(got.value(), "anahtar-42");

  fs::path legacy = fs::path(app_->app->data_dir()) / "secrets" / "session";
  fs::create_directories(legacy.parent_path());
  std::ofstream(legacy) << "eski";
  // The keyring has no session item here, so the value comes from the file. The next set must move
  // to the keyring and remove that file, or an old secret would stay on disk.
  EXPECT_EQ(app_->call("secret_get", {{"key", "session"}}).value(), "eski");
  ASSERT_FALSE(app_->call("secret_set", {{"key", "session"}, {"value", "yeni"}}).is_error());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(lookup("session").out, "yeni");
}

// Run in a child process (below) whose session bus cannot be reached: every secret command fails
// with the Secret Service's own text and nothing is written to a file instead.
TEST(KeyringUnreachable, CommandsFailWithTheStoreTextAndWriteNoFile) {
  // The variable is set only for the child process, so an ordinary run of the whole binary skips
  // this test.
  if (!std::getenv("VELMORA_KEYRING_BROKEN")) GTEST_SKIP() << "run by KeyringTest.UnreachableServiceFails";
  auto ctx = config::build_context(config::embedded_assets());
  app::BuildOptions opts;
  opts.secret_store = platform::make_secret_store(ctx);
  test::TestApp app(opts);
  for (auto [cmd, args] : {std::pair<const char*, shell::Json>{"secret_set", {{"key", "session"}, {"value", "v"}}},
                           {"secret_get", {{"key", "session"}}},
                           {"secret_delete", {{"key", "session"}}}}) {
    SCOPED_TRACE(cmd);
    auto r = app.call(cmd, args);
    ASSERT_TRUE(r.is_error());
    EXPECT_FALSE(r.error_text().empty());
    // Rules out a rejected key as the cause, so the error has to come from the store.
    EXPECT_NE(r.error_text(), "geçersiz anahtar");
  }
  fs::path dir = fs::path(app.app->data_dir()) / "secrets";
  // An empty directory is accepted; what counts is that no secret fell back to a file.
  EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir));
}

TEST_F(KeyringTest, UnreachableServiceFails) {
  // The link is resolved here because inside the shell command /proc/self would name another
  // process.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  Output child = sh("VELMORA_KEYRING_BROKEN=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + self +
                    "' --gtest_filter=KeyringUnreachable.* 2>&1");
  EXPECT_EQ(child.status, 0) << child.out;
  // A skipped test also exits with 0, so the output must show that one test really passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
}  // namespace velmora::testing
