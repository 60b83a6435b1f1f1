// Start-up on the headless backend: windows, states, plugin routing and the run events.
#include <gtest/gtest.h>

#include "media/downloads.h"
#include "media/streams.h"
#include "msgdb/msgdb.h"
#include "net/bridge.h"
#include "support/test_app.h"

using namespace velmora;
using shell::Json;

namespace {

TEST(Startup, SixWindowsOnlyLoginVisibleAndTheSixStatesExist) {
  test::TestApp t;
  auto windows = t.app->windows();
  ASSERT_EQ(windows.size(), 6u);
  // One comparison covers both directions: login must be visible, and the other five must not be.
  for (auto* w : windows) EXPECT_EQ(w->is_visible(), w->label() == "login") << w->label();
  EXPECT_TRUE(t.app->window("login")->is_focused());
  // Before any command has run, the database is closed and the tables of running work are empty.
  EXPECT_FALSE(t.app->state<msgdb::MsgDb>().is_open());
  EXPECT_TRUE(t.app->state<net::ApiInflight>().tokens.empty());
  EXPECT_TRUE(t.app->state<media::Downloads>().running.empty());
  EXPECT_TRUE(t.app->state<media::MediaStreams>().streams.empty());
  EXPECT_EQ(t.app->state<media::MediaStats>().requests.load(), 0u);
  (void)t.app->state<media::MediaBlocks>();
}

TEST(Startup, ReopenBringsTheFirstVisibleWindowForward) {
  test::TestApp t;
  // Login is visible after start, so it is hidden first to leave main as the only window that
  // Reopen can choose.
  t.app->window("login")->hide();
  t.app->window("main")->show();
  // A minimized window still counts as visible here. Reopen must therefore restore it as well as
  // focus it.
  t.app->window("main")->minimize();
  t.app->run_event(shell::RunEvent::Reopen);
  EXPECT_TRUE(t.app->window("main")->is_focused());
  EXPECT_FALSE(t.app->window("main")->is_minimized());
  // The event reaches hidden windows too, and each of them gets it exactly once.
  for (const char* label : {"main", "login", "call-toast"}) {
    auto ev = t.app->headless_window(label)->events_named("tray:action");
    ASSERT_EQ(ev.size(), 1u) << label;
    EXPECT_EQ(ev[0].payload, "open");
  }
  // With every window hidden the event still goes out; nothing gets the focus.
  t.app->window("main")->hide();
  // The event log of a window keeps growing, so the second Reopen brings main from one entry to
  // two.
  t.app->run_event(shell::RunEvent::Reopen);
  EXPECT_EQ(t.app->headless_window("main")->events_named("tray:action").size(), 2u);
}

TEST(PluginCommands, VersionEventsAndWindowsFromEveryWindow) {
  test::TestApp t;
  // The label is passed each time because call() uses main by default, and a grant is looked up
  // for the window that calls.
  for (const char* label : {"login", "main", "settings", "call-compact", "call-video", "call-toast"})
    EXPECT_EQ(t.call("plugin:app|version", Json::object(), label).value(), "1.5.0") << label;
  EXPECT_EQ(t.call("plugin:app|name").value(), "Velmora");

  // A plain emit goes to every window, the sender included. The source stays the label of the
  // calling window, settings, wherever the event arrives.
  auto r = t.call("plugin:event|emit", {{"event", "theme:mode"}, {"payload", {{"mode", "dark"}}}}, "settings");
  ASSERT_FALSE(r.is_error()) << r.error_text();
  for (auto* w : t.app->windows()) {
    auto ev = t.app->headless_window(w->label())->events_named("theme:mode");
    ASSERT_EQ(ev.size(), 1u) << w->label();
    EXPECT_EQ(ev[0].payload["mode"], "dark");
    EXPECT_EQ(ev[0].source, "settings");
  }
  // With a target the event goes to that window alone, so call-compact must see none.
  t.call("plugin:event|emit_to", {{"target", "call-video"}, {"event", "call:state"}, {"payload", 1}}, "main");
  EXPECT_EQ(t.app->headless_window("call-video")->events_named("call:state").size(), 1u);
  EXPECT_EQ(t.app->headless_window("call-compact")->events_named("call:state").size(), 0u);

  // Without a label argument a window command acts on the caller, here settings itself.
  EXPECT_TRUE(t.call("plugin:window|show", Json::object(), "settings").value().is_null());
  EXPECT_TRUE(t.app->window("settings")->is_visible());
  // With a label argument it acts on the named window: login asks about main, which is still
  // hidden, so the answer is false rather than login's own true.
  EXPECT_EQ(t.call("plugin:window|is_visible", {{"label", "main"}}, "login").value(), false);
  EXPECT_EQ(t.call("plugin:window|outer_size", Json::object(), "login").value(),
            Json({{"width", 400}, {"height", 600}}));
  EXPECT_EQ(t.call("plugin:window|get_all_windows").value().size(), 6u);
  // The position is given as Logical and comes back as the same pair, (10, 20), on the default
  // monitor.
  t.call("plugin:window|set_position", {{"value", {{"type", "Logical"}, {"x", 10}, {"y", 20}}}}, "call-toast");
  EXPECT_EQ(t.app->window("call-toast")->outer_position(), std::make_pair(10, 20));
}

TEST(PluginCommands, RefusedOutsideTheGrantTableOrFromAnotherOrigin) {
  test::TestApp t;
  // These are refused for lack of a grant although the call is local; the two calls below fail
  // because of their origin instead.
  EXPECT_EQ(t.call("plugin:window|destroy").error_text(), "Command plugin:window|destroy not allowed by ACL");
  EXPECT_EQ(t.call("plugin:process|exit").error_text(), "Command plugin:process|exit not allowed by ACL");

  // call() has no parameter for the origin, so the invocation is built by hand and passed with
  // local set to false. The same version command is granted to main when local, which pins the
  // refusal on the origin.
  shell::Invocation inv;
  inv.command = "plugin:app|version";
  EXPECT_EQ(t.app->invoke("main", inv, /*local=*/false).error_text(), "Command plugin:app|version not allowed by ACL");
  shell::Invocation quit;
  // A command outside the plugins has its own refusal text for a foreign origin. The empty exit
  // code below shows that the refused command did not run.
  quit.command = "quit_app";
  EXPECT_EQ(t.app->invoke("main", quit, /*local=*/false).error_text(),
            "Command quit_app not allowed outside the app origin");
  EXPECT_FALSE(t.app->exit_code().has_value());
  // The product's own commands need no grant.
  EXPECT_EQ(t.call("msgdb_rangex", Json::object(), "call-toast").error_text(), "Command msgdb_rangex not found");
}

TEST(PluginCommands, OpenerOpensOnlyTheAllowedSchemes) {
  test::TestApp t;
  EXPECT_TRUE(t.call("plugin:opener|open_url", {{"url", "https://example.com/x?y=1"}}).value().is_null());
  EXPECT_TRUE(t.call("plugin:opener|open_url", {{"url", "mailto:a@b.c"}}).value().is_null());
  EXPECT_EQ(t.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error_text(),
            "Not allowed to open url file:///etc/passwd");
  // The address alone would be accepted, since https is an allowed scheme; naming a program in
  // with is what gets this call refused.
  EXPECT_EQ(t.call("plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "firefox"}}).error_text(),
            "Not allowed to open url https://example.com");
  // The backend records what it was asked to open, so the list shows both that the accepted
  // addresses arrived unchanged and in order, and that the refused ones never got that far.
  EXPECT_EQ(t.app->opened_uris(), (std::vector<std::string>{"https://example.com/x?y=1", "mailto:a@b.c"}));
}

TEST(PageScript, DefinesTheBridgeWithTheLabelAndInterceptsLinks) {
  test::TestApp t;
  // The script is generated per window, and the label has to appear in it as a quoted string. The
  // second search shows that the script refers to the opener command.
  std::string s = t.app->core().init_script("call-video");
  EXPECT_NE(s.find("window.__VELMORA__={label:\"call-video\""), std::string::npos);
  EXPECT_NE(s.find("plugin:opener|open_url"), std::string::npos);
}

}  // namespace
