// Capture on the headless backend: the OS permission on the scripted double and on Linux, the
// call-video switches, the mock-device test switch and the screen-capture set-up on the recording
// double, the diagnostic commands, and which page may capture what.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "calls/commands.h"
#include "calls/gate.h"
#include "calls/mediaperm.h"
#include "calls/screencap.h"
#include "calls/state.h"
#include "platform/capture_fakes.h"
#include "platform/platform.h"
#include "support/test_app.h"

using namespace velmora;
using platform::CaptureKind;
using platform::EngineFeature;
using platform::ViewStatus;
using platform::fakes::RecordingCaptureSwitches;
using platform::fakes::ScriptedCapturePermission;
using shell::Json;
using namespace std::chrono_literals;

namespace {

// Drives the capture code against two doubles, one scripting the operating system's permission
// answers and one recording what is done to each web view. A Rig builds a headless app around
// both, a test bends the doubles, then runs a set-up function or a command and compares the logged
// lines, report text or recorded state. Expected texts are compared character by character,
// Turkish wording included. The permission and gate rules are also called directly, without an
// app. Set-up must run before gates or readiness can be checked, since Rig starts the app with its
// own set-up turned off.
const std::string kPage = "velmora-app://localhost/index.html";

// The engine's features as WebKitGTK 2.50 lists them (with the product's name for screen capture).
std::vector<EngineFeature> engine_features() {
  // UseSCContentSharingPicker is absent, which is why the expected reports say it is not in the
  // list. The order counts too: the feature dump test expects MockCaptureDevices first and
  // MediaDevices second.
  return {{"MockCaptureDevices", false},
          {"MediaDevices", true},
          {"GetUserMediaRequiresFocus", true},
          {"ScreenCaptureEnabled", true},
          {"FullScreen", true},
          {"ScreenWakeLockAPI", true},
          {"VideoQualityIncludesDisplayCompositing", false}};
}

// One running headless app with its doubles. The doubles are shared with the app, so a test can
// change an answer through perm or sw after start-up and the next call sees it.
struct Rig {
  std::shared_ptr<ScriptedCapturePermission> perm = std::make_shared<ScriptedCapturePermission>();
  std::shared_ptr<RecordingCaptureSwitches> sw = std::make_shared<RecordingCaptureSwitches>();
  test::TempDir dir;
  std::unique_ptr<shell::headless::HeadlessApp> app;
  std::vector<std::pair<bool, std::string>> lines;

  // Labels in without are taken out of the window table before the app is built, so code looking
  // for such a window finds none. The constructor throws if the app does not start.
  explicit Rig(std::vector<std::string> without = {}) {
    // The double gets a feature list for all six labels, those in without included; what removes a
    // window is the erase further down.
    for (const char* l : {"login", "main", "settings", "call-compact", "call-video", "call-toast"})
      sw->views[l].features = engine_features();
    app::BuildOptions o;
    o.secret_store = std::make_shared<platform::MemorySecretStore>();
    o.capture = platform::Capture{perm, sw};
    // With set-up off, the recorded toggles, gates and lines come from the step a test runs
    // itself, not from start-up.
    o.run_setup = false;
    auto ctx = config::build_context(config::embedded_assets());
    auto& w = ctx.config.windows;
    w.erase(std::remove_if(w.begin(), w.end(),
                           [&](const auto& c) { return std::count(without.begin(), without.end(), c.label) > 0; }),
            w.end());
    app = std::make_unique<shell::headless::HeadlessApp>(app::make_builder(o), std::move(ctx), dir.path());
    // A constructor cannot use the ASSERT macros, which return from the function; the exception
    // makes GoogleTest fail the test instead.
    if (auto err = app->start()) throw std::runtime_error(*err);
  }
  calls::CaptureState& st() { return app->state<calls::CaptureState>(); }
  // Runs the screen-capture set-up alone and returns its report. The limit bounds the wait for a
  // web view's answer, so a test with a silent view can pass a short one.
  std::string setup(std::chrono::milliseconds limit = calls::kViewAnswerLimit) {
    return calls::setup(*app, st(), limit);
  }
  // Runs the whole capture set-up and keeps its output in lines as pairs of error flag and text.
  // Lines add up if it is called twice on one Rig.
  void setup_capture() {
    calls::setup_capture(*app, [this](bool err, const std::string& l) { lines.emplace_back(err, l); });
  }
  // Commands go in as the main window, even those that act on call-video.
  shell::Reply call(const std::string& c, Json a = Json::object()) { return app->invoke("main", c, std::move(a)); }
};

// The report part for a call window where all went well. ScreenCaptureEnabled is on in
// engine_features(), which gives the "önce:true", and a missing picker feature is reported without
// spoiling readiness.
const char* kVideoOk =
    "call-video: ScreenCaptureEnabled=on(\u00f6nce:true) \u00b7 "
    "UseSCContentSharingPicker=YOK(UseSCContentSharingPicker feature listesinde yok) \u00b7 delege=eklendi";
const char* kCompactOk =
    "call-compact: ScreenCaptureEnabled=on(\u00f6nce:true) \u00b7 "
    "UseSCContentSharingPicker=YOK(UseSCContentSharingPicker feature listesinde yok) \u00b7 delege=eklendi";

}  // namespace

// Raw answers 0 to 3 have names; a number outside them, such as 7, and no answer at all both read
// as unknown. Target names are case-sensitive, so "Microphone" is unknown even with a raw 3.
TEST(MediaPerm, StatusMapsTheOsAnswer) {
  ScriptedCapturePermission p;
  struct Case {
    std::optional<int> raw;
    const char* target;
    const char* state;
  };
  for (auto c :
       {Case{0, "microphone", "notDetermined"}, Case{1, "microphone", "restricted"}, Case{2, "camera", "denied"},
        Case{3, "camera", "granted"}, Case{7, "camera", "unknown"}, Case{std::nullopt, "microphone", "unknown"},
        Case{3, "Microphone", "unknown"}, Case{3, "speaker", "unknown"}}) {
    // Both devices get the same raw value, so a row works for whichever target it names.
    p.mic = p.camera = c.raw;
    EXPECT_EQ(calls::authorization_status(&p, c.target), c.state) << c.target << " " << c.raw.value_or(-1);
  }
  // Screen capture never answers denied: a refused grant still reads as undecided.
  p.screen_granted = false;
  EXPECT_EQ(calls::authorization_status(&p, "screen"), "notDetermined");
  p.screen_granted = true;
  EXPECT_EQ(calls::authorization_status(&p, "screen"), "granted");
}

// Only raw 0, undecided, leads to a prompt, and then the prompt's outcome is the result. Denied
// (2) and restricted (1) give false even though the prompt would grant, while granted (3) and no
// answer give true even though it would refuse.
TEST(MediaPerm, RequestDecidesByStateAndPromptsOnlyWhenUndecided) {
  using Prompt = ScriptedCapturePermission::Prompt;
  struct Case {
    std::optional<int> raw;
    Prompt prompt;
    bool granted;
    std::size_t prompts;
  };
  for (auto c : {Case{2, Prompt::Grant, false, 0}, Case{1, Prompt::Grant, false, 0}, Case{3, Prompt::Refuse, true, 0},
                 Case{std::nullopt, Prompt::Refuse, true, 0}, Case{0, Prompt::Grant, true, 1},
                 Case{0, Prompt::Refuse, false, 1}, Case{0, Prompt::Drop, false, 1}}) {
    ScriptedCapturePermission p;
    p.camera = c.raw;
    p.prompt = c.prompt;
    // The limit is 5 s and the bound below 1 s, so a dropped prompt must be noticed as such; a
    // false that came from running out of time would fail.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(calls::request_access(&p, "camera", 5s), c.granted) << c.raw.value_or(-1);
    EXPECT_EQ(p.prompt_count(), c.prompts);
    // Nothing here waits for the limit, a dropped prompt included.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
  ScriptedCapturePermission p;
  // Screen access is asked through a separate call of the double, counted in screen_requests, and
  // its answer is passed on. A target that is not known is let through with true, although its
  // status reads unknown.
  p.screen_answer = false;
  EXPECT_FALSE(calls::request_access(&p, "screen"));
  EXPECT_EQ(p.screen_requests, 1);
  EXPECT_TRUE(calls::request_access(&p, "other"));
}

// Prompt::Never keeps the completion callback in p.kept instead of calling it. The request must
// then give up by itself, no earlier than its 150 ms, and the callback must still be callable once
// request_access has returned.
TEST(MediaPerm, UnansweredPromptIsFalseAtTheLimit) {
  ScriptedCapturePermission p;
  p.prompt = ScriptedCapturePermission::Prompt::Never;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(calls::request_access(&p, "microphone", 150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  // A late answer after the limit changes nothing and does not crash.
  p.kept.at(0)(true);
}

TEST(MediaPerm, CommandsOnTheDoubleAndOnLinux) {
  Rig r;
  r.perm->mic = 3;
  // Camera is already denied, so the request below returns false straight away without a prompt;
  // the 2 s bound and the zero prompt count check both.
  r.perm->camera = 2;
  EXPECT_EQ(r.call("media_authorization_status", {{"target", "Microphone"}}).value(), "unknown");
  EXPECT_EQ(r.call("media_authorization_status", {{"target", "microphone"}}).value(), "granted");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(r.call("request_media_access", {{"target", "camera"}}).value(), false);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(r.perm->prompt_count(), 0u);
  // The target argument is required: leaving it out is an error, not a false.
  EXPECT_TRUE(r.call("request_media_access", Json::object()).is_error());

  // The real permission object of the platform the test runs on, not the double. Microphone and
  // camera read as unknown and the screen as undecided, yet requests for all three are granted, so
  // the application itself does not block capture there.
  auto linux_perm = platform::make_capture().permission;
  struct Case {
    const char* target;
    const char* state;
  };
  for (auto c : {Case{"microphone", "unknown"}, Case{"camera", "unknown"}, Case{"screen", "notDetermined"}}) {
    EXPECT_EQ(calls::authorization_status(linux_perm.get(), c.target), c.state) << c.target;
    EXPECT_TRUE(calls::request_access(linux_perm.get(), c.target)) << c.target;
  }
}

// The focus rule and the reprompt window are switched one after the other, and each reports its
// own line. If one fails the other is still tried, so most rows expect two lines; when the work
// cannot be scheduled on the web view at all, there is a single error line. The flag in each pair
// is true for an error.
TEST(WebKitMedia, CallVideoSwitchesAreLogged) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    std::vector<std::pair<bool, std::string>> lines;
  };
  const std::string ok1 = "[webkitmedia] call-video: GetUserMediaRequiresFocus=false uyguland\u0131";
  const std::string ok2 = "[webkitmedia] call-video: yakalama pregrant penceresi kapat\u0131ld\u0131 (reprompt=0dk)";
  std::vector<Case> cases = {
      {"both", [](Rig&) {}, {{false, ok1}, {false, ok2}}},
      {"feature missing",
       [](Rig& r) {
         // Replaces the whole list, so the lookup of GetUserMediaRequiresFocus finds nothing while
         // the reprompt setter still works.
         r.sw->views["call-video"].features = {{"MediaDevices", true}};
       },
       {{true,
         "[webkitmedia] GetUserMediaRequiresFocus kapat\u0131lamad\u0131 (emniyet tavan\u0131 devrede): "
         "GetUserMediaRequiresFocus listede bulunamad\u0131 (eski WebKit olabilir)"},
        {false, ok2}}},
      {"no reprompt setter",
       [](Rig& r) {
         r.sw->views["call-video"].reprompt_missing = "_setInactiveMediaCaptureStreamRepromptIntervalInMinutes:";
       },
       {{false, ok1},
        {true,
         "[webkitmedia] pregrant penceresi kapat\u0131lamad\u0131 (TS kemeri devrede): WKPreferences SPI "
         "(\"_setInactiveMediaCaptureStreamRepromptIntervalInMinutes:\") yok"}}},
      {"no web view",
       [](Rig& r) { r.sw->views["call-video"].reach = ViewStatus::NoView; },
       {{true,
         "[webkitmedia] GetUserMediaRequiresFocus kapat\u0131lamad\u0131 (emniyet tavan\u0131 devrede): WKWebView "
         "i\u015faret\u00e7isi null"},
        {true,
         "[webkitmedia] pregrant penceresi kapat\u0131lamad\u0131 (TS kemeri devrede): WKWebView "
         "i\u015faret\u00e7isi null"}}},
      {"scheduling fails",
       [](Rig& r) { r.sw->views["call-video"].schedule_error = "loop gone"; },
       {{true, "[webkitmedia] with_webview ba\u015far\u0131s\u0131z: loop gone"}}},
  };
  for (auto& c : cases) {
    // A fresh Rig for each case, because a script changes the double's views and would leak into
    // the next one.
    Rig r;
    c.script(r);
    std::vector<std::pair<bool, std::string>> lines;
    calls::setup_call_video_switches(*r.app, *r.sw, [&](bool e, const std::string& l) { lines.emplace_back(e, l); });
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  // Only call-video is switched, and off.
  Rig r;
  calls::setup_call_video_switches(*r.app, *r.sw, [](bool, const std::string&) {});
  // The whole list is compared, so a switch on another window or a second feature would fail. The
  // reprompt change is not a feature toggle and leaves no entry here.
  EXPECT_EQ(r.sw->toggles, (decltype(r.sw->toggles){{"call-video", "GetUserMediaRequiresFocus", false}}));
  // A missing call-video window is skipped silently: no line is reported, not even an error.
  Rig none({"call-video"});
  int n = 0;
  calls::setup_call_video_switches(*none.app, *none.sw, [&](bool, const std::string&) { ++n; });
  EXPECT_EQ(n, 0);
}

// Mock devices need the state's flag, which the plain Rig leaves off. With the flag set, main and
// call-video are switched, and call-compact is tried too but reports an error because its engine
// lacks the feature. That failure does not stop the other windows.
TEST(WebKitMedia, MockDevicesOnlyWhenAskedAndOnlyInTheWindowsThatCapture) {
  const auto mocked = [](Rig& r) {
    std::vector<std::string> on;
    for (const auto& [label, key, enabled] : r.sw->toggles)
      if (key == "MockCaptureDevices" && enabled) on.push_back(label);
    // Sorted because the order in which the windows are switched is not part of the rule.
    std::sort(on.begin(), on.end());
    return on;
  };
  Rig plain;
  plain.setup_capture();
  EXPECT_TRUE(mocked(plain).empty());

  Rig r;
  r.st().mock_devices = true;
  r.sw->views["call-compact"].features = {{"MediaDevices", true}};  // an engine without mock devices
  r.setup_capture();
  EXPECT_EQ(mocked(r), (std::vector<std::string>{"call-video", "main"}));
  std::vector<std::pair<bool, std::string>> lines;
  // setup_capture also logs the focus, reprompt and screen-capture lines, so only those about mock
  // devices are kept.
  for (const auto& l : r.lines)
    if (l.second.find("MockCaptureDevices") != std::string::npos) lines.push_back(l);
  // Pairs sort by the flag first and then by text: the two successes come before the error, and
  // call-video before main.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::pair<bool, std::string>>{
                       {false, "[webkitmedia] call-video: MockCaptureDevices=true uyguland\u0131 (test anahtar\u0131)"},
                       {false, "[webkitmedia] main: MockCaptureDevices=true uyguland\u0131 (test anahtar\u0131)"},
                       {true,
                        "[webkitmedia] call-compact: MockCaptureDevices a\u00e7\u0131lamad\u0131: MockCaptureDevices "
                        "listede bulunamad\u0131 (eski WebKit olabilir)"},
                   }));
}

// The argument must match in full: a value after "=" or a single dash does not count. It may stand
// at any later position, as after the chat link, but the first argument is the program's name and
// is not looked at. The switch must also be registered with the builder, with help text marked as
// being for tests.
TEST(WebKitMedia, MockSwitchIsReadFromTheCommandLineAndListed) {
  struct Case {
    std::vector<const char*> argv;
    bool on;
  };
  for (const auto& c : std::vector<Case>{
           {{"velmora", "--use-mock-capture-devices"}, true},
           {{"velmora", "velmora://chat/c1", "--use-mock-capture-devices"}, true},
           {{"velmora"}, false},
           {{"velmora", "--use-mock-capture-devices=1"}, false},
           {{"velmora", "-use-mock-capture-devices"}, false},
           {{"--use-mock-capture-devices"}, false},  // the program's own name
       }) {
    std::vector<char*> argv;
    // The cast only gives the list the char* type that main's argv has. The strings are literals,
    // so nothing may write through these pointers.
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(calls::mock_capture_requested(static_cast<int>(argv.size()), argv.data()), c.on) << c.argv.back();
  }
  app::BuildOptions o;
  o.run_setup = false;
  auto b = app::make_builder(o);
  auto it = std::find_if(b.switches.begin(), b.switches.end(),
                         [](const shell::Switch& s) { return s.name == "use-mock-capture-devices"; });
  // ASSERT rather than EXPECT, since the next line reads through the iterator and must not do so
  // at the end.
  ASSERT_NE(it, b.switches.end());
  EXPECT_TRUE(it->help.starts_with("For tests: ")) << it->help;
}

// The report has three parts: call-video, call-compact and the readiness. Readiness needs a
// call-video view that was reached, has screen capture on and accepted its gate, plus a new enough
// OS. Call-compact has no say in it: without that window the sender is still ready.
TEST(ScreenCap, SetupReports) {
  struct Case {
    const char* name;
    std::vector<std::string> without;
    std::function<void(Rig&)> script;
    std::string report;
    bool ready;
  };
  // A problem in call-video replaces or alters its own part only; the call-compact part stays as
  // kCompactOk, so one window's failure must not end the set-up of the other.
  std::vector<Case> cases = {
      {"both windows",
       {},
       [](Rig&) {},
       std::string(kVideoOk) + " | " + kCompactOk + " | senderReady=true (os14+=true)",
       true},
      {"old OS",
       {},
       [](Rig& r) { r.sw->os = false; },
       std::string(kVideoOk) + " | " + kCompactOk + " | senderReady=false (os14+=false)",
       false},
      {"no compact window",
       {"call-compact"},
       [](Rig&) {},
       std::string(kVideoOk) + " | call-compact: call-compact penceresi yok | senderReady=true (os14+=true)",
       true},
      {"no video window",
       {"call-video"},
       [](Rig&) {},
       "call-video: call-video penceresi yok | " + std::string(kCompactOk) + " | senderReady=false (os14+=true)",
       false},
      {"scheduling fails",
       {},
       [](Rig& r) { r.sw->views["call-video"].schedule_error = "loop gone"; },
       "call-video: webview i\u015fi zamanlanamad\u0131: loop gone | " + std::string(kCompactOk) +
           " | senderReady=false (os14+=true)",
       false},
      {"no answer in time",
       {},
       [](Rig& r) { r.sw->views["call-video"].hold = true; },
       "call-video: webview cevab\u0131 gelmedi: zaman a\u015f\u0131m\u0131 | " + std::string(kCompactOk) +
           " | senderReady=false (os14+=true)",
       false},
      {"no web view",
       {},
       [](Rig& r) { r.sw->views["call-video"].reach = ViewStatus::NoView; },
       "call-video: webview null | " + std::string(kCompactOk) + " | senderReady=false (os14+=true)",
       false},
      {"empty feature list",
       {},
       [](Rig& r) { r.sw->views["call-video"].list = ViewStatus::NoFeatureList; },
       "call-video: ScreenCaptureEnabled=YOK(_features bo\u015f d\u00f6nd\u00fc) \u00b7 "
       "UseSCContentSharingPicker=YOK(_features bo\u015f d\u00f6nd\u00fc) \u00b7 delege=eklendi | " +
           std::string(kCompactOk) + " | senderReady=false (os14+=true)",
       false},
      {"gate refused",
       {},
       [](Rig& r) { r.sw->views["call-video"].gate_error = "no signal"; },
       "call-video: ScreenCaptureEnabled=on(\u00f6nce:true) \u00b7 UseSCContentSharingPicker=YOK("
       "UseSCContentSharingPicker feature listesinde yok) \u00b7 delege=HATA(no signal) | " +
           std::string(kCompactOk) + " | senderReady=false (os14+=true)",
       false},
  };
  for (auto& c : cases) {
    Rig r(c.without);
    c.script(r);
    // The short limit matters for the row where the view holds back its answer; the wait ends
    // after about 100 ms and is reported as a timeout.
    EXPECT_EQ(r.setup(100ms), c.report) << c.name;
    EXPECT_EQ(r.st().sender_ready.load(), c.ready) << c.name;
  }
}

// On a fresh Rig a silent call-video means not ready, as the reports test shows. After one
// successful set-up the same silence must not take readiness away: the report names the timeout
// and still ends in senderReady=true.
TEST(ScreenCap, ReadinessOutlivesAVideoWindowThatGivesNoAnswer) {
  Rig r;
  r.setup();
  ASSERT_TRUE(r.call("screen_share_ready").value().get<bool>());
  r.sw->views["call-video"].hold = true;
  // Runs set-up again through the command, while the view gives no answer.
  auto report = r.call("screen_share_setup").value().get<std::string>();
  EXPECT_NE(report.find("call-video: webview cevab\u0131 gelmedi"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("senderReady=true (os14+=true)")) << report;
  EXPECT_TRUE(r.call("screen_share_ready").value().get<bool>());
  // The second run finds the gates in place.
  r.sw->views["call-video"].hold = false;
  EXPECT_NE(r.setup().find("delege=zaten-var"), std::string::npos);
}

// Follows one app through its life: the dump after set-up, refused and accepted decisions, and the
// request count. The decision starts at 1, and a change applies to the next request without
// another set-up.
TEST(ScreenCap, DecisionAndFeatureDump) {
  Rig r;
  r.setup_capture();
  auto dump = [&] { return r.call("screen_feature_dump").value().get<std::string>(); };
  // GetUserMediaRequiresFocus is false here although engine_features() starts it as true, because
  // setup_capture() has switched it off in call-video. The dump shows the view's present values,
  // not the initial ones.
  EXPECT_EQ(Json::parse(dump()),
            Json::parse(R"({"features":{"MediaDevices":true,"GetUserMediaRequiresFocus":false,"FullScreen":true,
              "ScreenCaptureEnabled":true,"ScreenWakeLockAPI":true,"VideoQualityIncludesDisplayCompositing":false,
              "MockCaptureDevices":false},"delegateCalls":0,"decision":1,"tccPreflight":false})"));
  // In the engine's order, not sorted.
  EXPECT_TRUE(dump().starts_with(R"({"features":{"MockCaptureDevices":false,"MediaDevices":true,)")) << dump();

  // Values on either side of the accepted range are refused with an error naming the number, and
  // the decision in force stays at 1.
  for (int bad : {3, -1}) {
    auto rep = r.call("screen_capture_decision", {{"decision", bad}});
    ASSERT_TRUE(rep.is_error());
    EXPECT_EQ(rep.error_text(), "ge\u00e7ersiz karar: " + std::to_string(bad));
  }
  EXPECT_NE(dump().find("\"decision\":1"), std::string::npos);

  // Display capture from call-video passes while the decision is 1; once it is set to 0 the same
  // kind of request from call-compact is refused.
  EXPECT_EQ(r.sw->request("call-video", CaptureKind::Display, kPage), true);
  ASSERT_TRUE(r.call("screen_capture_decision", {{"decision", 0}}).value().is_null());
  // Denied, and still counted.
  EXPECT_EQ(r.sw->request("call-compact", CaptureKind::Display, kPage), false);
  EXPECT_EQ(r.sw->request("settings", CaptureKind::Display, kPage), false);
  // Three requests: one allowed from call-video, one denied from call-compact and one from
  // settings, a window that may not capture the screen at all. The counter covers requests from
  // all of these windows, whatever the answer.
  EXPECT_NE(dump().find("\"delegateCalls\":3,\"decision\":0"), std::string::npos) << dump();

  // An engine without the feature interface makes the dump an error instead of an empty object; a
  // missing call-video window is an error with its own text.
  r.sw->views["call-video"].list = ViewStatus::NoFeatureApi;
  EXPECT_EQ(r.call("screen_feature_dump").error_text(), "_features SPI yok");
  Rig none({"call-video"});
  EXPECT_EQ(none.call("screen_feature_dump").error_text(), "call-video penceresi yok");
}

// The answer depends on window, page address, kind and decision together. The microphone is for
// main and call-video, the camera for call-video, and the screen for the two call windows unless
// the decision is 0. Whatever the window, the page must be the application's own.
TEST(CaptureGate, WhoMayCaptureWhat) {
  struct Case {
    const char* label;
    std::string uri;
    CaptureKind kind;
    int decision;
    bool allowed;
  };
  const std::string other = "https://evil.example/";
  for (auto c : std::vector<Case>{
           {"main", kPage, CaptureKind::Microphone, 1, true},
           {"call-video", kPage, CaptureKind::Microphone, 1, true},
           {"call-compact", kPage, CaptureKind::Microphone, 1, false},
           {"call-toast", kPage, CaptureKind::Microphone, 1, false},
           {"call-video", kPage, CaptureKind::Camera, 1, true},
           {"main", kPage, CaptureKind::Camera, 1, false},
           {"call-video", kPage, CaptureKind::Display, 2, true},
           {"call-compact", kPage, CaptureKind::Display, 1, true},
           {"call-video", kPage, CaptureKind::Display, 0, false},
           {"settings", kPage, CaptureKind::Display, 1, false},
           {"main", kPage, CaptureKind::Display, 1, false},
           {"call-compact", kPage, CaptureKind::DeviceInfo, 1, true},
           {"main", kPage, CaptureKind::DeviceInfo, 1, false},
           {"call-video", other, CaptureKind::Microphone, 1, false},
           {"call-video", other, CaptureKind::Display, 1, false},
           {"call-video", "velmora-app://localhost.evil/", CaptureKind::Camera, 1, false},
           {"call-video", "velmora-media://localhost/x", CaptureKind::Camera, 1, false},
           {"call-video", "", CaptureKind::Camera, 1, false},
       })
    EXPECT_EQ(calls::capture_allowed(c.label, c.uri, c.kind, c.decision), c.allowed)
        << c.label << " " << c.uri << " " << int(c.kind) << " " << c.decision;
}

// Gates and media streams are separate: all six windows get a gate, so requests are judged
// everywhere, but the media stream setting is on just where window_captures says so.
TEST(CaptureGate, StartUpGatesEveryWindowAndOpensMediaOnlyWhereItCaptures) {
  Rig r;
  r.setup_capture();
  for (const char* l : {"login", "main", "settings", "call-compact", "call-video", "call-toast"}) {
    EXPECT_TRUE(r.sw->views[l].gate.has_value()) << l;
    EXPECT_EQ(r.sw->views[l].media_stream, calls::window_captures(l)) << l;
  }
  // Fixed expectations beside the comparison above, which would still hold if window_captures gave
  // a wrong answer that set-up then followed.
  EXPECT_TRUE(r.sw->views["main"].media_stream);
  EXPECT_FALSE(r.sw->views["settings"].media_stream);
  EXPECT_EQ(r.sw->request("main", CaptureKind::Microphone, kPage), true);
  EXPECT_EQ(r.sw->request("main", CaptureKind::Camera, kPage), false);
  EXPECT_EQ(r.sw->request("call-video", CaptureKind::Camera, "https://evil.example/"), false);
  // The set-up's lines: both switches, then one screencap report ending in readiness.
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[2], (std::pair<bool, std::string>{false, "[screencap] " + std::string(kVideoOk) + " | " +
                                                                 kCompactOk + " | senderReady=true (os14+=true)"}));
}
