// Desktop integration on the headless backend: the status-bar menu, window services, start at
// login, notifications and their clicks, the screen lock, the watchdog and deep links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tray.h"
#include "app/watchdog.h"
#include "desktop/autostart.h"
#include "desktop/notifications.h"
#include "desktop/screen_lock.h"
#include "platform/fakes.h"
#include "shell/json_args.h"
#include "support/test_app.h"

using namespace velmora;
using platform::MenuEntry;
using shell::Json;

namespace {

// Exercises desktop features through a headless app whose tray, notifier, lock watcher and idle
// source are fakes. A test acts on one side, with a page command or an event from a fake, and
// reads the effect on the other, in the fake's records or in the events a window received. The
// fake is declared before the app, so it is built first and destroyed last, while the app holds
// the desktop made from it. Screen-lock and watchdog state belongs to the process, so it is reset
// before a new app is built.
struct Desk {
  platform::fakes::FakeDesktop fake;
  std::unique_ptr<test::TestApp> t;
  explicit Desk(bool setup = true) {
    // The lock observer is installed once per process; without the reset, a second Desk would
    // leave its own fake lock unused.
    desktop::reset_screen_lock_for_tests();
    app::BuildOptions o;
    o.desktop = fake.desktop();
    // No background watchdog, whose pings and alerts would mix with the events under test; the
    // watchdog tests spawn their own with short rounds.
    o.start_watchdog = false;
    t = std::make_unique<test::TestApp>(o, setup);
  }
  shell::Reply call(const std::string& c, Json a = Json::object(), const std::string& label = "main") {
    return t->call(c, std::move(a), label);
  }
  // Returns a copy, so a list taken earlier does not grow with later events. The label selects the
  // receiving window.
  std::vector<shell::headless::LoggedEvent> events(const char* name, const char* label = "main") {
    return t->app->headless_window(label)->events_named(name);
  }
};

// Separators become "-", so a single list comparison checks the texts, the order and the grouping.
std::vector<std::string> labels(const std::vector<MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.label);
  return out;
}

// The reference points into the given menu and holds only until that menu is rebuilt, so the tests
// call this again after an update. A missing submenu throws, which fails the test.
const MenuEntry& snooze_menu(const std::vector<MenuEntry>& m) {
  for (const auto& e : m)
    if (e.id == "snooze") return e;
  throw std::runtime_error("no snooze submenu");
}

TEST(TrayMenu, StartMenuAfterSetUp) {
  Desk d;
  ASSERT_EQ(d.fake.tray->icon_id, "velmora-tray");
  // No title is set until the first update; the empty title for zero unread comes later and is a
  // different state.
  EXPECT_FALSE(d.fake.tray->title.has_value());
  EXPECT_EQ(labels(d.fake.tray->menu),
            (std::vector<std::string>{"Velmora'y\u0131 a\u00e7", "-", "Bildirimleri duraklat", "Ayarlar", "-",
                                      "Velmora'dan \u00e7\u0131k"}));
  const auto& sn = snooze_menu(d.fake.tray->menu);
  EXPECT_EQ(labels(sn.children),
            (std::vector<std::string>{"30 dakika", "1 saat", "Bug\u00fcn", "Tekrar a\u00e7ana kadar", "-",
                                      "Bildirimleri s\u00fcrd\u00fcr"}));
  // The last child resumes notifications, so it is disabled while nothing is snoozed.
  EXPECT_FALSE(sn.children.back().enabled);
}

TEST(TrayMenu, UpdateTrayTitlesLabelsAndSnooze) {
  Desk d;
  struct Case {
    std::uint64_t unread;
    const char* title;
  };
  // The count is shown as it is up to 99 and as "99+" from 100 on. The last case is the largest
  // 32-bit unsigned value, still accepted.
  for (auto c : {Case{0, ""}, Case{7, "7"}, Case{99, "99"}, Case{100, "99+"}, Case{4294967295u, "99+"}}) {
    ASSERT_TRUE(d.call("update_tray", {{"state", {{"unread", c.unread}}}}).value().is_null());
    EXPECT_EQ(d.fake.tray->title, c.title) << c.unread;
  }
  d.call("update_tray", {{"state", {{"unread", 7}}}});
  EXPECT_EQ(d.fake.tray->menu[0].label, "Velmora'y\u0131 a\u00e7 \u00b7 7");

  d.call("update_tray", {{"state", {{"unread", 3}, {"snooze_label", "x"}, {"labels", {{"quit", "Quit"}}}}}});
  // A reference to the fake's current menu, so the checks below see each later update without
  // fetching it again.
  auto& m = d.fake.tray->menu;
  EXPECT_EQ(m[0].label, "Velmora'y\u0131 a\u00e7 \u00b7 3");
  // A snooze label is appended to the paused text, and its presence also enables the resume entry.
  EXPECT_EQ(snooze_menu(m).label, "Bildirimler duraklat\u0131ld\u0131 \u00b7 x");
  EXPECT_TRUE(snooze_menu(m).children.back().enabled);
  // Only the quit label was given; the open entry above keeps its default text and count.
  EXPECT_EQ(m.back().label, "Quit");

  d.call("update_tray", {{"state", {{"unread", 0}, {"snooze_label", nullptr}, {"call_label", "Aramaya d\u00f6n"}}}});
  // The call label adds one entry to the usual six, at index 2, right after the open entry and its
  // separator. The null snooze label ends the snoozed state.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[2].id, "call");
  EXPECT_EQ(snooze_menu(m).label, "Bildirimleri duraklat");
  EXPECT_FALSE(snooze_menu(m).children.back().enabled);

  // Array forms, and a given label wins whatever the state.
  d.call("update_tray", {{"state", {5, nullptr, "y", {"Open!", "Pause"}}}});
  // The count of 5 is not appended: a label from the page is used whole, while the default would
  // read with "· 5" at its end.
  EXPECT_EQ(m[0].label, "Open!");
  EXPECT_EQ(snooze_menu(m).label, "Pause");
  // Back to six entries, so the call entry from the previous update has gone.
  EXPECT_EQ(m.size(), 6u);
}

TEST(TrayMenu, InvalidStatesLeaveTheMenuAsItWas) {
  Desk d;
  d.call("update_tray", {{"state", {{"unread", 7}}}});
  // Counting the menu updates catches a rebuild that happens to produce the same content.
  int sets = d.fake.tray->menu_sets;
  // A negative count, one past the 32-bit maximum (4294967296), a number given as text, a missing
  // count and a label that is not a string.
  for (Json bad : {Json{{"unread", -1}}, Json{{"unread", 4294967296ull}}, Json{{"unread", "7"}}, Json::object(),
                   Json{{"unread", 1}, {"labels", {{"open", 5}}}}}) {
    auto r = d.call("update_tray", {{"state", bad}});
    ASSERT_TRUE(r.is_error()) << bad.dump();
    // rfind with position 0 tests for a prefix; the reason that follows it differs from case to
    // case.
    EXPECT_EQ(r.error_text().rfind("invalid args `state` for command `update_tray`: ", 0), 0u) << r.error_text();
  }
  // The arguments are parsed from text because a Json object holds one value per key and could not
  // express the repeated field.
  auto dup = shell::parse_json_args(R"({"state": {"unread": 1, "unread": 2}})");
  ASSERT_TRUE(dup);
  EXPECT_NE(d.call("update_tray", *dup).error_text().find("duplicate field `unread`"), std::string::npos);
  EXPECT_EQ(d.fake.tray->menu_sets, sets);
  // The title still comes from the valid update at the start.
  EXPECT_EQ(d.fake.tray->title, "7");
}

TEST(TrayMenu, ChoicesSendActionsFocusOrQuit) {
  Desk d;
  d.fake.tray->choose("settings");
  ASSERT_EQ(d.events("tray:action").size(), 1u);
  // The entry's id is the event's payload, sent to the main window.
  EXPECT_EQ(d.events("tray:action")[0].payload, "settings");
  d.fake.tray->choose("open");
  EXPECT_EQ(d.events("tray:action")[1].payload, "open");
  // Besides sending its action, the open entry brings a window forward, here the login window.
  EXPECT_TRUE(d.t->app->window("login")->is_focused());
  d.fake.tray->choose("quit");
  EXPECT_EQ(d.t->app->exit_code(), 0);
  // Quit ends the app with code 0 and is not passed on to the page, so the count stays at two.
  EXPECT_EQ(d.events("tray:action").size(), 2u);
}

TEST(TrayMenu, IconFailureStopsStartUp) {
  // Desk is not used here because the failure has to be set on the fake before the app is built.
  // The error must come out of start-up instead of leaving an app without its icon.
  platform::fakes::FakeDesktop fake;
  fake.tray->fail_create = "no tray here";
  app::BuildOptions o;
  o.desktop = fake.desktop();
  o.start_watchdog = false;
  EXPECT_THROW(test::TestApp(o, true), std::runtime_error);
}

TEST(WindowServices, AttentionReloadPanelsAndIdle) {
  Desk d;
  auto* login = d.t->app->headless_window("login");
  auto* main = d.t->app->headless_window("main");
  auto* toast = d.t->app->headless_window("call-toast");
  d.call("request_attention");
  // With the main window not yet shown, the request goes to the login window.
  EXPECT_EQ(login->attention_requests(), 1);
  main->show();
  toast->show();
  d.call("request_attention");
  EXPECT_EQ(main->attention_requests(), 1);
  // Once main is visible it gets the request; the toast is visible too but is passed over.
  EXPECT_EQ(toast->attention_requests(), 0);

  // These labels name existing windows, yet a reload is refused with an error that quotes the
  // label.
  for (const char* bad : {"main", "settings", "login"})
    EXPECT_EQ(d.call("webview_reload", {{"label", bad}}).error_text(),
              std::string("webview_reload: '") + bad + "' izinli de\u011fil");
  EXPECT_TRUE(d.call("webview_reload", {{"label", "call-video"}}).value().is_null());
  EXPECT_EQ(d.t->app->headless_window("call-video")->reloads(), 1);
  EXPECT_EQ(main->reloads(), 0);

  for (const char* t : {"Camera", "screen", "notifications", "camera"})
    d.call("open_privacy_settings", {{"target", t}});
  // Targets are matched exactly: "Camera" and "screen" open nothing, while the two lower-case
  // names do, in call order.
  EXPECT_EQ(d.fake.panels, (std::vector<std::string>{"notifications", "camera"}));

  d.fake.idle->value = 600123;
  EXPECT_EQ(d.call("idle_ms").value(), 600123);
  // The source's own error text reaches the page unchanged.
  d.fake.idle->fail = "X ekran\u0131 yok";
  EXPECT_EQ(d.call("idle_ms").error_text(), "X ekran\u0131 yok");
}

TEST(Autostart, StablePlaces) {
  struct Case {
    const char* exe;
    const char* tmp;
    bool stable;
  };
  // An executable is unstable below the given temporary directory, with or without its trailing
  // slash, below the removable media mounts, or inside a directory whose name begins with
  // ".mount_". A path recorded from such a place could be gone at the next login.
  const Case cases[] = {
      {"/usr/bin/velmora", "/tmp", true},
      {"/opt/Velmora/velmora", "/tmp/", true},
      {"/tmp/.mount_VelmoraXyz/usr/bin/velmora", "/tmp", false},
      {"/tmp/x/velmora", "/tmp/", false},
      {"/var/tmp/run/velmora", "/var/tmp", false},
      {"/media/usb/velmora", "/tmp", false},
      {"/run/media/me/stick/velmora", "/tmp", false},
      {"/home/me/.mount_x/velmora", "/tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::stable_exe_path(c.exe, c.tmp).has_value(), c.stable) << c.exe;
}

TEST(Autostart, RecordedPathReadsTheExecLine) {
  // Quotes keep the blank inside the path.
  EXPECT_EQ(desktop::recorded_path("[Desktop Entry]\nExec=\"/opt/My App/velmora\"\n"), "/opt/My App/velmora");
  // Without quotes the path ends at the first blank after the leading ones, so the flag is
  // dropped.
  EXPECT_EQ(desktop::recorded_path("Exec=  /usr/bin/velmora --flag\n"), "/usr/bin/velmora");
  EXPECT_EQ(desktop::recorded_path("Exec=\"  /usr/bin/velmora \"\n"), "/usr/bin/velmora");
  // A round trip: exec_value escapes the dollar sign, the quote and the percent sign, and
  // recorded_path must undo exactly that.
  EXPECT_EQ(desktop::recorded_path("Exec=" + desktop::exec_value("/a/b$c\"d%e") + "\n"), "/a/b$c\"d%e");
  EXPECT_FALSE(desktop::recorded_path("[Desktop Entry]\nName=x\n"));
  // An opening quote without a closing one gives no path at all, not a partial one.
  EXPECT_FALSE(desktop::recorded_path("Exec=\"/unterminated\n"));
}

// Behaves like the real agent except that enabling fails before anything is written, which drives
// reconcile_autostart into its restore branch.
struct FailingAgent : desktop::AutostartAgent {
  using desktop::AutostartAgent::AutostartAgent;
  std::optional<std::string> enable(const std::string&) override { return std::string("disk full"); }
};

TEST(Autostart, RepairRewritesStalePathsAndRestoresOnFailure) {
  test::TempDir dir;
  desktop::AutostartAgent agent(dir.path(), "Velmora");
  // Disabled: nothing is touched.
  desktop::reconcile_autostart(agent, std::string("/opt/velmora"));
  EXPECT_FALSE(std::filesystem::exists(agent.file()));

  // This records a path that the later calls treat as out of date.
  ASSERT_FALSE(agent.enable("/home/me/Downloads/velmora"));
  desktop::reconcile_autostart(agent, std::nullopt);  // unstable place: left alone
  std::ifstream in1(agent.file());
  std::string before((std::istreambuf_iterator<char>(in1)), {});
  EXPECT_EQ(desktop::recorded_path(before), "/home/me/Downloads/velmora");

  desktop::reconcile_autostart(agent, std::string("/opt/velmora"));
  std::ifstream in2(agent.file());
  std::string after((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(desktop::recorded_path(after), "/opt/velmora");

  // Same directory and name, so this agent works on the file written above and finds /opt/velmora
  // recorded there.
  FailingAgent failing(dir.path(), "Velmora");
  // The capture surrounds just the one call, so the exact comparison below also proves that
  // nothing else was logged.
  testing::internal::CaptureStderr();
  desktop::reconcile_autostart(failing, std::string("/usr/bin/velmora"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[autostart] yol tazeleme d\u00fc\u015ft\u00fc (disk full); eski kay\u0131t geri yaz\u0131l\u0131yor\n");
  std::ifstream in3(failing.file());
  std::string restored((std::istreambuf_iterator<char>(in3)), {});
  // Compared as whole text, so the entry must end up byte for byte as it was before the failed
  // attempt.
  EXPECT_EQ(restored, after);
}

TEST(Autostart, PluginCommandsWriteTheEntry) {
  Desk d;
  EXPECT_EQ(d.call("plugin:autostart|is_enabled").value(), false);
  EXPECT_TRUE(d.call("plugin:autostart|enable").value().is_null());
  EXPECT_EQ(d.call("plugin:autostart|is_enabled").value(), true);
  // The entry lands in a home directory below the test's own root.
  EXPECT_TRUE(std::filesystem::exists(d.t->root + "/home/.config/autostart/Velmora.desktop"));
  d.call("plugin:autostart|disable");
  EXPECT_EQ(d.call("plugin:autostart|is_enabled").value(), false);
}

TEST(NotifIds, MessageAndTaskIdentifiers) {
  struct Msg {
    const char* id;
    std::optional<std::pair<std::string, std::uint64_t>> want;
  };
  // The number follows the last colon, so the conversation id may contain colons itself: "a:b:9"
  // gives "a:b" and 9. A plus sign and leading zeros are accepted. Zero, a minus sign, a blank, a
  // missing number, an empty conversation id and a value past 18446744073709551615, the 64-bit
  // maximum, give no result.
  const Msg msgs[] = {
      {"velmora:msg:c1:+7", std::make_pair("c1", 7)},
      {"velmora:msg:a:b:9", std::make_pair("a:b", 9)},
      {"velmora:msg:c1:007", std::make_pair("c1", 7)},
      {"velmora:msg:c1:18446744073709551615", std::make_pair("c1", 18446744073709551615ull)},
      {"velmora:msg:c1:0", std::nullopt},
      {"velmora:msg::5", std::nullopt},
      {"velmora:msg:c1:-5", std::nullopt},
      {"velmora:msg:c1:", std::nullopt},
      {"velmora:msg:c1:+", std::nullopt},
      {"velmora:msg:c1: 5", std::nullopt},
      {"velmora:msg:c1:18446744073709551616", std::nullopt},
      {"velmora:msg:c1", std::nullopt},
  };
  for (const auto& m : msgs) EXPECT_EQ(desktop::parse_notif_id(m.id), m.want) << m.id;
  EXPECT_EQ(desktop::parse_task_notif_id("velmora:task:c1:t9"), std::make_pair(std::string("c1"), std::string("t9")));
  // Task ids split at the last colon too, so "c1:t:9" becomes "c1:t" and "9"; both parts must be
  // non-empty.
  EXPECT_EQ(desktop::parse_task_notif_id("velmora:task:c1:t:9"), std::make_pair(std::string("c1:t"), std::string("9")));
  EXPECT_FALSE(desktop::parse_task_notif_id("velmora:task:c1:"));
  EXPECT_FALSE(desktop::parse_task_notif_id("velmora:task::t9"));
}

TEST(Notifications, ShowListRemoveAndClicks) {
  Desk d;
  auto& n = *d.fake.notifier;
  EXPECT_EQ(
      d.call("notif_show", {{"id", "velmora:msg:c1:+7"}, {"title", "T"}, {"body", "<b>x</b>"}, {"sound", nullptr}})
          .value(),
      true);
  // A null sound means none, just like an absent one.
  EXPECT_FALSE(n.shown.back().sound);
  d.call("notif_show", {{"id", "velmora:msg:c1:8"}, {"title", "T"}, {"body", "b"}, {"sound", "default"}});
  EXPECT_EQ(n.shown.back().sound, "default");
  // An entry without the application's prefix: notif_active must not list it and notif_remove must
  // not remove it.
  n.live.push_back("other:1");
  EXPECT_EQ(d.call("notif_active").value(), Json({"velmora:msg:c1:+7", "velmora:msg:c1:8"}));
  d.call("notif_remove", {{"ids", Json::array()}});
  d.call("notif_remove", {{"ids", {"other:1"}}});
  // Neither the empty list nor the foreign id removed anything: two own entries and one foreign
  // entry remain.
  EXPECT_EQ(n.live.size(), 3u);
  // The id that matches nothing is passed over and does not stop the other one from being removed.
  d.call("notif_remove", {{"ids", {"velmora:msg:c1:8", "velmora:nothing"}}});
  EXPECT_EQ(n.live, (std::vector<std::string>{"velmora:msg:c1:+7", "other:1"}));

  n.click("velmora:msg:c1:+7", 3);  // a reply does nothing
  EXPECT_TRUE(d.events("notif:click").empty());
  n.click("velmora:msg:c1:+7");
  auto ev = d.events("notif:click");
  ASSERT_EQ(ev.size(), 1u);
  // The "+7" in the id arrives as the number 7. The click also takes the notification off the live
  // list, as the next check shows.
  EXPECT_EQ(ev[0].payload, Json({{"convId", "c1"}, {"seq", 7}}));
  EXPECT_EQ(n.live, (std::vector<std::string>{"other:1"}));

  // Sequence 0 does not parse, so the click sends no event.
  n.live.push_back("velmora:msg:c1:0");
  n.click("velmora:msg:c1:0");
  EXPECT_EQ(d.events("notif:click").size(), 1u);
  EXPECT_EQ(n.live.back(), "velmora:msg:c1:0");  // stays delivered

  // Code 2 counts as a click, unlike the 3 used above, and the conversation id keeps its inner
  // colon.
  n.click("velmora:task:c1:t:9", 2);
  EXPECT_EQ(d.events("notif:task-click")[0].payload, Json({{"convId", "c1:t"}, {"taskId", "9"}}));
  // The call prefix is enough, whether nothing or more text follows it; the page gets no details,
  // just a null payload.
  n.click("velmora:call:");
  n.click("velmora:call:ring:abc");
  EXPECT_EQ(d.events("notif:call-click").size(), 2u);
  EXPECT_TRUE(d.events("notif:call-click")[0].payload.is_null());
}

TEST(Notifications, UnavailableServerFailsEveryCommandWithOneText) {
  Desk d;
  // Set on the fake after start-up, so the failure shows at the commands and not while the app is
  // being built.
  d.fake.notifier->unavailable = "bildirim sunucusu yan\u0131t vermiyor";
  for (auto [cmd, args] : std::vector<std::pair<const char*, Json>>{
           {"notif_show", {{"id", "velmora:msg:c:1"}, {"title", "t"}, {"body", "b"}}},
           {"notif_remove", {{"ids", {"velmora:msg:c:1"}}}},
           {"notif_active", Json::object()}})
    EXPECT_EQ(d.call(cmd, args).error_text(), "bildirim sunucusu yan\u0131t vermiyor") << cmd;
}

TEST(ScreenLock, EventsOnlyOnChange) {
  Desk d;  // the set-up step installs the observer once per process
  EXPECT_EQ(d.call("os_lock_state").value(), false);
  auto& lock = *d.fake.lock;
  ASSERT_EQ(lock.starts, 1);
  lock.signal(false);  // unlock while unlocked: nothing
  lock.signal(true);
  lock.signal(true);
  lock.signal(false);
  // Read from the settings window, which shows that the event is not confined to main. Four
  // signals contain two changes, from unlocked to locked and back.
  auto ev = d.events("os:lock", "settings");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload, Json({{"locked", true}}));
  EXPECT_EQ(ev[1].payload, Json({{"locked", false}}));
  // Setting up again must not start a second observer, which would report each change twice.
  desktop::setup_screen_lock(*d.t->app);
  EXPECT_EQ(lock.starts, 1);
}

// Pumps the headless main loop for a while, as the event loop would run.
void run_loop(shell::headless::HeadlessApp& app, std::chrono::milliseconds for_how_long) {
  // The watchdog is spawned beside the test, so the app's loop has to be run by hand here, in
  // short steps, for its rounds to have an effect.
  auto end = std::chrono::steady_clock::now() + for_how_long;
  while (std::chrono::steady_clock::now() < end) {
    app.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Watchdog, OneAlertAfterThreeSilentRoundsAndRecoveryOnPong) {
  // Page texts and answer counts outlive an app, so leftovers from another test could change which
  // text is used or when the alert comes.
  app::reset_watchdog_for_tests();
  Desk d(false);
  testing::internal::CaptureStderr();
  {
    // The handle lives in this block, so it is gone before the log and the events are read.
    auto th = app::spawn_watchdog(*d.t->app, std::chrono::milliseconds(40));
    run_loop(*d.t->app, std::chrono::milliseconds(400));  // about ten silent rounds
    // The alert is due in the third round, about 120 ms in; the roughly seven silent rounds that
    // follow must not add another.
    EXPECT_EQ(d.fake.notifier->shown_copy().size(), 1u);
    // The page answers again (one text alone: counted, not stored) and keeps answering.
    for (int i = 0; i < 10; ++i) {
      // An answer every 20 ms is two per 40 ms round, enough for the watchdog to notice the
      // recovery and stay quiet afterwards.
      d.call("main_pong", {{"watchdogTitle", "Velmora is not responding"}});
      run_loop(*d.t->app, std::chrono::milliseconds(20));
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  auto shown = d.fake.notifier->shown_copy();
  ASSERT_EQ(shown.size(), 1u);
  // The built-in texts are used because the page had sent none when the alert was raised.
  EXPECT_EQ(shown[0].title, app::kWatchdogTitle);
  EXPECT_EQ(shown[0].body, app::kWatchdogBody);
  EXPECT_TRUE(shown[0].id.empty());
  // The log line speaks of 180 seconds although the rounds here last 40 ms, so the figure does not
  // follow the interval passed in.
  EXPECT_NE(err.find("[bek\u00e7i] main webview 3 turdur yan\u0131t vermiyor (180 sn) \u2014 kullan\u0131c\u0131 "
                     "uyar\u0131ld\u0131\n"),
            std::string::npos);
  // Only the third silent round is logged, not the ones after it.
  EXPECT_EQ(err.find("[bek\u00e7i] main webview 4 turdur"), std::string::npos);
  EXPECT_NE(err.find("[bek\u00e7i] main webview yeniden yan\u0131t veriyor\n"), std::string::npos);
  // A lower bound, since the number of rounds depends on scheduling.
  EXPECT_GE(d.events("app:ping").size(), 3u);
  EXPECT_TRUE(d.events("app:ping", "login").empty());
  // A title without a body is not kept, so an alert cannot mix one page text with one built-in
  // text.
  EXPECT_FALSE(app::watchdog_alert_texts());
}

TEST(Watchdog, PageTextsAreUsedAndAnsweredRoundsNeverAlert) {
  app::reset_watchdog_for_tests();
  Desk d(false);
  d.call("main_pong", {{"watchdogTitle", "Not responding"}, {"watchdogBody", "Restart it"}});
  EXPECT_EQ(app::watchdog_alert_texts(), std::make_pair(std::string("Not responding"), std::string("Restart it")));
  {
    auto th = app::spawn_watchdog(*d.t->app, std::chrono::milliseconds(80));
    // An answer every 20 ms gives about four per 80 ms round, so no round passes in silence.
    for (int i = 0; i < 10; ++i) {
      d.call("main_pong");
      run_loop(*d.t->app, std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(d.fake.notifier->shown_copy().empty());
  // Raises the alert directly, which checks the choice of text without waiting for silent rounds.
  app::notify_stalled(*d.t->app);
  EXPECT_EQ(d.fake.notifier->shown_copy().at(0).title, "Not responding");
}

TEST(DeepLinks, ForwardedInOrderThenOneFocus) {
  Desk d;
  d.t->app->open_urls({"velmora://chat/c1", "velmora://invite/acme/tok"});
  auto ev = d.events("deep-link");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload, "velmora://chat/c1");
  EXPECT_EQ(ev[1].payload, "velmora://invite/acme/tok");
  // Two links were opened but the window was asked to come forward once, after both had been
  // forwarded.
  EXPECT_EQ(d.events("tray:action").size(), 1u);
  EXPECT_EQ(d.call("plugin:deep-link|get_current").value(), Json({"velmora://chat/c1", "velmora://invite/acme/tok"}));
  // Opening with no links forwards nothing, yet still sends the focus action, so that count rises
  // to two.
  d.t->app->open_urls({});
  EXPECT_EQ(d.events("deep-link").size(), 2u);
  EXPECT_EQ(d.events("tray:action").size(), 2u);
}

}  // namespace
