// The self-update plugin without a network: versions, manifests, the install step and the
// one-operation guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/updater.h"
#include "support/test_app.h"

namespace upd = velmora::app::updater;
namespace fs = std::filesystem;
using velmora::test::TempDir;
using velmora::test::TestApp;

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Updater, NewerVersion) {
  // Numbers compare as numbers, so 1.10.0 is newer than 1.5.0. A pre-release sorts below its own
  // release, so 1.5.0-rc.1 is older than 1.5.0, while build metadata such as +b7 changes nothing.
  // Text that is not a full three-part version, or that starts with v, is never newer.
  struct Case {
    const char* candidate;
    bool newer;
  } cases[] = {{"1.6.0", true},      {"1.5.0", false},      {"1.4.9", false},    {"1.5.1", true},
               {"2.0.0-rc.1", true}, {"1.5.0-rc.1", false}, {"1.5.0+b7", false}, {"1.10.0", true},
               {"v1.6.0", false},    {"1.6", false},        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(upd::newer_version(c.candidate, "1.5.0"), c.newer) << c.candidate;
  // Numeric parts of a pre-release compare as numbers, so rc.10 beats rc.9 where a text comparison
  // would say the opposite. Words compare by letters, which puts rc after beta.
  EXPECT_TRUE(upd::newer_version("1.6.0-rc.10", "1.6.0-rc.9"));
  EXPECT_TRUE(upd::newer_version("1.6.0-rc.1", "1.6.0-beta"));
}

TEST(Updater, ReleaseFromManifest) {
  auto manifest = [](const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":)" + platforms +
           "}";
  };
  const std::string linux_entry = R"({"linux-x86_64":{"url":"https://d.test/a","signature":"c2ln"}})";
  // The result has three outcomes: a string for a bad manifest, an empty optional when there is
  // nothing to install, and a filled one for a release.
  auto found = upd::release_from_manifest(manifest("1.6.0", linux_entry), "1.5.0");
  ASSERT_TRUE(std::holds_alternative<std::optional<upd::Release>>(found));
  auto& r = std::get<std::optional<upd::Release>>(found);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "1.6.0");
  EXPECT_EQ(r->url, "https://d.test/a");
  EXPECT_EQ(r->signature, "c2ln");

  // A manifest without an entry for this platform is a normal answer, just like an equal version.
  // An entry that exists but lacks its signature makes the manifest an error.
  struct Case {
    const char* name;
    std::string body;
    bool error;
  } none[] = {
      {"equal version", manifest("1.5.0", linux_entry), false},
      {"no entry for this platform", manifest("1.6.0", R"({"darwin-aarch64":{"url":"https://x","signature":"s"}})"),
       false},
      {"entry without signature", manifest("1.6.0", R"({"linux-x86_64":{"url":"https://x"}})"), true},
      {"not JSON", "<html>", true},
      {"no version", R"({"platforms":{}})", true},
  };
  for (const auto& c : none) {
    auto out = upd::release_from_manifest(c.body, "1.5.0");
    // In the second branch std::get throws if the result holds an error string, so an unexpected
    // error fails the test as well.
    if (c.error)
      EXPECT_TRUE(std::holds_alternative<std::string>(out)) << c.name;
    else
      EXPECT_FALSE(std::get<std::optional<upd::Release>>(out)) << c.name;
  }
}

TEST(Updater, ReplaceExecutableWritesBesideAndRenames) {
  TempDir dir;
  const std::string target = dir.path() + "/velmora", release = dir.path() + "/release";
  write(target, "old");
  ::chmod(target.c_str(), 0700);
  // The release is written with default permissions and the target starts at 0700. The 0755
  // expected afterwards therefore comes from neither file; the replacement sets it.
  write(release, "#!/bin/sh\necho new\n");
  ASSERT_EQ(upd::replace_executable(release, target), std::nullopt);
  EXPECT_EQ(read(target), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  int entries = 0;
  // Adds one for each name that starts with a dot, the form looked for in a leftover temporary
  // file. Both target and release have plain names and do not count.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0) << "a temporary file was left beside the executable";

  // A target in a folder that does not exist fails without touching the release.
  EXPECT_TRUE(upd::replace_executable(release, dir.path() + "/missing/velmora"));
  // The failed call must leave the downloaded file whole, so that it can still be used.
  EXPECT_EQ(read(release), "#!/bin/sh\necho new\n");
}

TEST(Updater, PluginGuardAndHandles) {
  TempDir target_dir;
  const std::string target = target_dir.path() + "/velmora";
  write(target, "old");
  std::shared_ptr<upd::Updater> made;
  velmora::app::BuildOptions opts;
  // The factory runs while TestApp is being constructed and keeps a second reference to the
  // updater that the commands use. The test can then plant handles and hold the guard directly.
  // Passing target keeps the install step on the temporary file.
  opts.updater_factory = [&](velmora::shell::App& app) {
    made = upd::updater_from_config(app, target);
    return made;
  };
  TestApp t(opts);
  // The configuration's endpoint and key reach the updater.
  auto r = t.call("plugin:updater|download_and_install", {{"rid", 1}});
  // No release has been remembered yet, so no handle is valid, not even 1.
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error_text(), "unknown update handle");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->config().endpoints, std::vector<std::string>{"https://downloads.velmora.test/desktop/latest.json"});
  EXPECT_EQ(made->config().current_version, "1.5.0");

  // Stands in for a successful check: it stores a release and returns the handle that the commands
  // take as rid.
  int rid = made->remember({"1.6.0", "http://downloads.velmora.test/a", "", "", "", nullptr});
  {
    // The guard marks an operation as running until the end of this block. Each of the three
    // commands must then answer busy, even for a valid handle and from another window.
    upd::Updater::Guard running(made->busy());
    for (const char* cmd :
         {"plugin:updater|download_and_install", "plugin:updater|download", "plugin:updater|install"}) {
      auto busy = t.call(cmd, {{"rid", rid}}, "settings");
      ASSERT_TRUE(busy.is_error()) << cmd;
      EXPECT_EQ(busy.error_text(), upd::kBusy) << cmd;
    }
  }
  // Released again: an http URL is refused before anything is fetched or written.
  auto http = t.call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "updater:download:1"}});
  ASSERT_TRUE(http.is_error());
  EXPECT_NE(http.error_text().find("HTTPS"), std::string::npos) << http.error_text();
  EXPECT_EQ(read(target), "old");
  // Here onEvent holds quotes and script text instead of a plain event name like the one above,
  // and the call must come back as an error.
  auto bad_event = t.call("plugin:updater|download", {{"rid", rid}, {"onEvent", "x'); alert(1); ('"}});
  ASSERT_TRUE(bad_event.is_error());
  // A handle alone is not enough to install: a download must have been verified first, and none
  // has succeeded here. The target still holds its old content.
  auto nothing = t.call("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(nothing.is_error());
  EXPECT_EQ(nothing.error_text(), "no verified release to install");
  EXPECT_EQ(read(target), "old");
}
