// The settings and secret commands as a page calls them, across restarts of the application.
#include <sys/stat.h>

#include "fsync_fault.h"
#include "settings_fixture.h"
#include "storage/settings.h"

namespace velmora::testing {
namespace {

using shell::Json;

// Adds to the data-folder fixture the path of the settings file and the removal of any injected
// flush fault after each test.
class SettingsCommandsTest : public DataDirTest {
 protected:
  // The errno that makes flushes fail outlives the fixture object, so a test that stops while it
  // is set would otherwise pass the fault on to the next one.
  void TearDown() override {
    fsync_fail_errno = 0;
    DataDirTest::TearDown();
  }
  fs::path file() const { return data_ / "settings.json"; }
};

// ASSERT inside a helper returns from the helper only, so the calling test carries on after a
// mismatch. The error check comes first because value() is meant for replies that carry JSON.
void expect_json(const shell::Reply& r, const Json& want) {
  ASSERT_FALSE(r.is_error()) << r.error_text();
  ASSERT_TRUE(r.is_json());
  EXPECT_EQ(r.value(), want);
}

void expect_error(const shell::Reply& r, const std::string& want) {
  ASSERT_TRUE(r.is_error()) << r.value().dump();
  EXPECT_EQ(r.error_text(), want);
}

// Null means that nothing was ever saved. It differs from a saved empty string, which the next
// test expects back as an empty string. Reading may leave the data directory behind, but no
// settings file.
TEST_F(SettingsCommandsTest, FreshInstallAnswersNullAndCreatesTheDataDirectory) {
  auto& run = app();
  expect_json(run.call("settings_get"), nullptr);
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommandsTest, TheTextSurvivesARestartByteForByte) {
  const std::string texts[] = {
      R"({"settings":{"language":"tr","msgFontSize":"Büyük"},"flags":{"velmora.deviceId":"d-1"}})",
      "",
      "not JSON at all \u00e7\u011f \xF0\x9F\x99\x82\n\t  ",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    expect_json(app().call("settings_set", {{"value", text}}), nullptr);
    // The new application is built before the assignment destroys the old one, so both exist over
    // the folder for a moment. owner_ holds the folder apart from either of them, so dropping the
    // old application does not delete it. From here app() means the new one.
    first_ = restart();
    expect_json(app().call("settings_get"), text);
    // The file holds the bare text with no wrapping or re-encoding, which is why text that is not
    // JSON works too. For the empty text slurp() would return the same for a missing file; the
    // mode check below tells them apart, since mode_of() gives 0xFFFF when there is no file.
    EXPECT_EQ(slurp(file()), text);
    EXPECT_EQ(mode_of(file()), 0600u);
  }
}

TEST_F(SettingsCommandsTest, AnOldFileWithWiderPermissionsBecomes0600) {
  // Written directly, so the file exists before any save. The explicit chmod makes the starting
  // mode 0644 whatever the umask is; the save then has to narrow it to 0600.
  spit(file(), "{}");
  ::chmod(file().c_str(), 0644);
  auto& run = app();
  expect_json(run.call("settings_get"), "{}");
  expect_json(run.call("settings_set", {{"value", "{\"settings\":{}}"}}), nullptr);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SettingsCommandsTest, FailingFlushKeepsTheOldSettings) {
  auto& run = app();
  expect_json(run.call("settings_set", {{"value", "v1"}}), nullptr);

  // From here until the reset a flush fails with EIO, and the command must answer with the
  // system's own text for that errno.
  fsync_fail_errno = EIO;
  expect_error(run.call("settings_set", {{"value", "v2 that never lands"}}), sys_text(EIO));
  fsync_fail_errno = 0;
  // The text goes to settings.tmp first and takes the place of settings.json only after a
  // successful flush. A failed save therefore leaves the temporary file behind and v1 untouched,
  // both on disk and for the next read.
  EXPECT_TRUE(fs::exists(data_ / "settings.tmp"));
  EXPECT_EQ(slurp(file()), "v1");
  expect_json(run.call("settings_get"), "v1");

  // A leftover settings.tmp must not block the next save, which uses it up.
  expect_json(run.call("settings_set", {{"value", "v3"}}), nullptr);
  EXPECT_FALSE(fs::exists(data_ / "settings.tmp"));
  auto restarted = restart();
  expect_json(restarted->call("settings_get"), "v3");
}

TEST_F(SettingsCommandsTest, UnreadableSettingsFileGivesTheSystemText) {
  // The bytes FF FE are not valid UTF-8, and the reader reports that as EILSEQ rather than passing
  // them on to the page.
  spit(file(), "\xFF\xFE");
  auto& run = app();
  expect_error(run.call("settings_get"), sys_text(EILSEQ));

  fs::remove(file());
  // Creating the child x turns settings.json into a directory that is not empty, so it can neither
  // be read as a file nor be replaced by one. For the save only the failure is checked, not its
  // text.
  fs::create_directories(file() / "x");
  expect_error(run.call("settings_get"), sys_text(EISDIR));
  EXPECT_TRUE(run.call("settings_set", {{"value", "x"}}).is_error());
}

TEST_F(SettingsCommandsTest, DataDirectoryThatCannotBeCreated) {
  fs::remove_all(data_);
  spit(data_, "a file where the data directory belongs");
  // The same failure is provoked here first and its message kept, so the expected text comes from
  // the system instead of being spelled out. The folder had to be removed above because spit()
  // cannot write a file over a directory.
  std::error_code ec;
  fs::create_directories(data_, ec);
  ASSERT_TRUE(ec);
  auto want = ec.message();
  auto& run = app();
  expect_error(run.call("settings_get"), want);
  expect_error(run.call("settings_set", {{"value", "x"}}), want);
  expect_error(run.call("secret_get", {{"key", "session"}}), want);
}

TEST_F(SettingsCommandsTest, ArgumentErrorsComeFromTheReader) {
  auto& run = app();
  // A missing key and a wrong type give different texts, and the argument named is the one at
  // fault: secret_get with only a value complains about key. An array in place of the object
  // counts as having no keys.
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"settings_set", Json::object(),
       "invalid args `value` for command `settings_set`: command settings_set missing required key value"},
      {"settings_set",
       {{"value", nullptr}},
       "invalid args `value` for command `settings_set`: invalid type: null, expected a string"},
      {"secret_get",
       {{"value", "x"}},
       "invalid args `key` for command `secret_get`: command secret_get missing required key key"},
      {"secret_set",
       {{"key", "session"}},
       "invalid args `value` for command `secret_set`: command secret_set missing required key value"},
      {"secret_set",
       {{"key", 5}, {"value", "v"}},
       "invalid args `key` for command `secret_set`: invalid type: integer `5`, expected a string"},
      {"secret_delete", Json::array(),
       "invalid args `key` for command `secret_delete`: command secret_delete missing required key key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    expect_error(run.call(c.cmd, c.args), c.error);
  }
  // Refused calls must have no effect: nothing reached the secret store and no settings file
  // appeared.
  EXPECT_TRUE(run.secrets->items.empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommandsTest, SecretCommands) {
  auto& run = app();
  expect_json(run.call("secret_get", {{"key", "session"}}), nullptr);
  // The argument named extra is unknown to the command and is ignored rather than refused.
  expect_json(run.call("secret_set", {{"key", "session"}, {"value", "{\"t\":1}"}, {"extra", true}}), nullptr);
  expect_json(run.call("secret_get", {{"key", "session"}}), "{\"t\":1}");
  // The value lives in the secret store alone; no file for it may appear under the data directory.
  EXPECT_FALSE(fs::exists(data_ / "secrets" / "session"));
  expect_json(run.call("secret_delete", {{"key", "session"}}), nullptr);
  // Deleting a key that is already gone succeeds, so a page can delete without asking first.
  expect_json(run.call("secret_delete", {{"key", "session"}}), nullptr);
  expect_json(run.call("secret_get", {{"key", "session"}}), nullptr);

  // Every command that takes a key applies the same check to it. For secret_get and secret_delete
  // the value is just another ignored argument, which lets one call shape serve all three.
  for (const char* cmd : {"secret_get", "secret_set", "secret_delete"}) {
    SCOPED_TRACE(cmd);
    expect_error(run.call(cmd, {{"key", ".."}, {"value", "v"}}), "geçersiz anahtar");
    expect_error(run.call(cmd, {{"key", "ş"}, {"value", "v"}}), "geçersiz anahtar");
  }

  // A failure set on the store must reach the page word for word. After the failed write the last
  // check shows that the secret was not put into a file instead.
  run.secrets->fail_get = "Secret Service unavailable";
  expect_error(run.call("secret_get", {{"key", "session"}}), "Secret Service unavailable");
  run.secrets->fail_set = "Prompt dismissed";
  expect_error(run.call("secret_set", {{"key", "session"}, {"value", "v"}}), "Prompt dismissed");
  EXPECT_FALSE(fs::exists(data_ / "secrets" / "session"));
}

TEST_F(SettingsCommandsTest, RegistersExactlyTheFiveCommands) {
  app::Dispatcher d;
  storage::register_settings_commands(d);
  // The comparison is exact and in order, so a new settings or secret command has to be added to
  // this list at its alphabetical place.
  EXPECT_EQ(d.names(),
            (std::vector<std::string>{"secret_delete", "secret_get", "secret_set", "settings_get", "settings_set"}));
}

}  // namespace
}  // namespace velmora::testing
