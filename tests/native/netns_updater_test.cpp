// The self-update plugin against the workspace server's update host, over real libcurl inside
// the private test network (tests/netns/run): check, signed download, install, progress.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/updater.h"
#include "net/client.h"
#include "net/url.h"
#include "support/test_app.h"
#include "support/workspace_server.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are, so installed files can be compared exactly with the
// served text. A file that can't be opened gives an empty string, not an exception.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One client, built on first use, serves both the control requests and the updater under test.
// Being static, it outlives every fixture that hands out its address.
net::Client& client() {
  // A short stall time-out so the stalled-body case ends quickly.
  static net::Client c(net::ClientOptions{10'000, 30, 2});
  return c;
}

// Steers the update host: the path "" sets switches and "/reset" goes back to the defaults. It
// throws when there is no response or the status is 300 or more, so a test never runs on against a
// server in the wrong state. An empty body becomes a null value, since json::parse throws on empty
// text.
json control(const std::string& path, const json& body) {
  net::Request req;
  req.method = "POST";
  req.url = std::get<net::Url>(net::Url::parse("https://downloads.velmora.test/__control/update" + path));
  req.headers = {{"content-type", "application/json"}};
  req.body = body.dump();
  auto r = client().perform(std::move(req), {});
  if (!r.response || r.response->status >= 300) throw std::runtime_error("control failed: " + r.error);
  return r.response->body.empty() ? json() : json::parse(r.response->body);
}

json counts() {
  net::Request req;
  req.url = std::get<net::Url>(net::Url::parse("https://downloads.velmora.test/__control/update"));
  auto r = client().perform(std::move(req), {});
  return json::parse(r.response->body)["counts"];
}

// The server is shared by the whole suite, while the switches, folder, target file and application
// are made new for each test. Tests reach the updater in two ways: through the plugin commands, as
// a page does, and through the kept pointer for its state.
class UpdaterOverNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::WorkspaceServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    control("/reset", json::object());
    target = dir.path() + "/velmora";
    std::ofstream(target) << "old";
    app::BuildOptions opts;
    // The factory keeps a second reference in the fixture, so tests can ask the updater for its
    // work folder, its releases and whether it is busy.
    opts.updater_factory = [this](shell::App& a) {
      updater = app::updater::updater_from_config(a, target, &client());
      return updater;
    };
    t = std::make_unique<test::TestApp>(opts);
  }

  shell::Reply check() { return t->call("plugin:updater|check"); }

  // check, then download_and_install from the main window with progress events.
  shell::Reply install() {
    // A failed check, or a null answer for "no update", is returned as it came. A release refused
    // at the check and one refused during the download therefore both reach the caller as an error
    // reply.
    auto found = check();
    if (found.is_error() || found.value().is_null()) return found;
    return t->call("plugin:updater|download_and_install",
                   {{"rid", found.value()["rid"]}, {"onEvent", "updater:download:1"}});
  }

  bool work_dir_empty() const {
    std::error_code ec;
    // A folder that was never made counts as empty. One that can't be listed does not, because
    // is_empty answers false when it sets the error code.
    return !fs::exists(updater->config().work_dir) || fs::is_empty(updater->config().work_dir, ec);
  }

  static inline test::WorkspaceServer* server = nullptr;
  test::TempDir dir;
  std::string target;
  std::shared_ptr<app::updater::Updater> updater;
  // Declared last and so destroyed first: the application goes before the updater, the target path
  // and the temporary folder.
  std::unique_ptr<test::TestApp> t;
};

TEST_F(UpdaterOverNetwork, CheckAnswersOnlyANewerReleaseForThisPlatform) {
  auto found = check();
  ASSERT_FALSE(found.is_error()) << found.error_text();
  EXPECT_EQ(found.value()["version"], "1.6.0");
  EXPECT_EQ(found.value()["currentVersion"], "1.5.0");
  EXPECT_TRUE(found.value()["rid"].is_number_integer());

  struct Case {
    const char* name;
    json switches;
    bool error;
  } cases[] = {
      {"no entry for linux-x86_64", {{"platform", "darwin-aarch64"}}, false},
      {"the running version", {{"version", "1.5.0"}}, false},
      {"an older version", {{"version", "1.4.2"}}, false},
      {"a server error", {{"manifestStatus", 503}}, true},
  };
  // The reset comes first in each round, so a switch such as the foreign platform can't carry over
  // and decide the next case.
  for (const auto& c : cases) {
    control("/reset", json::object());
    control("", {{"switches", c.switches}});
    auto r = check();
    EXPECT_EQ(r.is_error(), c.error) << c.name;
    if (!c.error) {
      EXPECT_TRUE(r.value().is_null()) << c.name;
    }
  }
}

TEST_F(UpdaterOverNetwork, InstallsAGoodReleaseWithProgressToTheCallerOnly) {
  auto r = install();
  ASSERT_FALSE(r.is_error()) << r.error_text();
  // Setting no switches changes nothing, but the reply lists those in force, which is how the test
  // learns the artifact text.
  json switches = control("", {{"switches", json::object()}})["switches"];
  EXPECT_EQ(read(target), switches["artifact"].get<std::string>());
  // SetUp's plain ofstream creates the file without execute bits, so 0755 can only come from the
  // install.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_TRUE(work_dir_empty());

  t->app->pump();
  auto events = t->app->headless_window("main")->events_named("updater:download:1");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().payload["event"], "Started");
  EXPECT_EQ(events.front().payload["data"]["contentLength"], switches["artifact"].get<std::string>().size());
  std::size_t sum = 0;
  // The first and last events are Started and Finished, so only those between carry chunks: with
  // five events, 1 to 3 are added up. The sum shows that no chunk went missing or was reported
  // twice.
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    sum += events[i].payload["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(sum, switches["artifact"].get<std::string>().size());
  EXPECT_EQ(events.back().payload["event"], "Finished");
  EXPECT_TRUE(t->app->headless_window("settings")->events_named("updater:download:1").empty());
}

TEST_F(UpdaterOverNetwork, NoAnnouncedLengthStartsWithNone) {
  control("", {{"switches", {{"length", "none"}}}});
  auto r = install();
  ASSERT_FALSE(r.is_error()) << r.error_text();
  t->app->pump();
  auto events = t->app->headless_window("main")->events_named("updater:download:1");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().payload["data"]["contentLength"].is_null());
}

TEST_F(UpdaterOverNetwork, EveryBadReleaseFailsAndLeavesTheExecutable) {
  struct Case {
    const char* name;
    json switches;
  } cases[] = {
      {"artifact off by one byte", {{"tamper", true}}},
      {"signed by another key", {{"signature", "otherKey"}}},
      {"altered trusted comment", {{"signature", "badComment"}}},
      {"no signature", {{"signature", "none"}}},
      {"body shorter than announced", {{"length", "short"}}},
      {"plain-http artifact URL", {{"scheme", "http"}}},
      {"artifact not found", {{"artifactStatus", 404}}},
      {"stalled body", {{"stall", true}}},
  };
  for (const auto& c : cases) {
    control("/reset", json::object());
    control("", {{"switches", c.switches}});
    auto r = install();
    EXPECT_TRUE(r.is_error()) << c.name;
    // The target is written once, in SetUp, so each case also relies on the earlier ones having
    // left "old" in place.
    EXPECT_EQ(read(target), "old") << c.name;
    EXPECT_TRUE(work_dir_empty()) << c.name;
  }
}

TEST_F(UpdaterOverNetwork, RedirectedArtifactAndLegacySignatureInstall) {
  control("", {{"switches", {{"redirects", 2}, {"signature", "legacy"}}}});
  auto r = install();
  ASSERT_FALSE(r.is_error()) << r.error_text();
  EXPECT_NE(read(target), "old");
}

TEST_F(UpdaterOverNetwork, ASecondDownloadWhileOneRunsIsRefused) {
  // The pause between chunks keeps the first download running while the second is tried.
  control("", {{"switches", {{"chunkDelayMs", 400}}}});
  auto found = check();
  ASSERT_FALSE(found.is_error()) << found.error_text();
  auto rid = found.value()["rid"].get<int>();
  auto release = *updater->release(rid);
  // The lambda borrows the release by reference. That holds even if an assertion returns early,
  // because the future from std::async waits for its task when destroyed, and it is destroyed
  // before the release.
  auto first = std::async(std::launch::async, [&] { return updater->download_and_install(release, {}, {}); });
  while (!updater->busy()) std::this_thread::sleep_for(5ms);
  // Asked from another window, to show that the limit holds for the whole updater and not per
  // caller.
  auto second = t->call("plugin:updater|download_and_install", {{"rid", rid}}, "settings");
  ASSERT_TRUE(second.is_error());
  EXPECT_EQ(second.error_text(), app::updater::kBusy);
  EXPECT_EQ(first.get(), std::nullopt);
  // One artifact request in total: the refused call never got as far as the server.
  EXPECT_EQ(counts()["artifact"], 1);
}

}  // namespace
}  // namespace velmora
