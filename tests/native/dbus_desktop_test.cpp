// The Linux notifier and screen-lock watcher over a real session bus, against mock servers
// (python3-dbusmock): run by tests/native/run-with-keyring.sh inside dbus-run-session.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "platform/platform.h"

using namespace velmora;

namespace {

// Plays both ends of a session bus conversation: a child process running dbusmock stands in for
// the desktop's server, the platform code under test talks to it, and the test steers the server
// with plain D-Bus calls. The tests skip unless VELMORA_KEYRING is set. The server must own its
// bus name before the desktop object is made, which is why has_owner() is asserted first. Signals
// reach the callbacks through the default GLib main context, so a test has to pump that context
// before it looks at what a callback recorded.
bool on_private_bus() {
  return std::getenv("VELMORA_KEYRING") != nullptr;
}

// A dbusmock server for one template, stopped when the object goes away.
class MockServer {
 public:
  MockServer(const char* tmpl, const char* name) : name_(name) {
    pid_ = fork();
    // In the child, execl returns only on failure; _exit then leaves without running the exit
    // handlers or flushing the buffers inherited from the test process.
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--template", tmpl, static_cast<char*>(nullptr));
      _exit(127);
    }
    // The wait is bounded and reports nothing: after ten seconds the constructor returns even if
    // the name never appeared, so callers check has_owner() themselves.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && !has_owner())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~MockServer() { stop(); }
  void stop() {
    // Setting pid_ to -1 below makes a second call harmless, so a test may stop the server early
    // and the destructor still runs.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      // The process is gone by now, but the bus drops its name in its own time; waiting here lets
      // the caller rely on the name being free.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < end && has_owner())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Asks the bus daemon about the name, not the server itself. No bus, an error or no answer
  // within two seconds all count as having no owner.
  bool has_owner() const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name_),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    g_object_unref(bus);
    return has;
  }

 private:
  // Only the pointer is kept, so the string must outlive the object; the tests pass literals.
  const char* name_;
  pid_t pid_ = -1;
};

// Calls a method and hands back the reply, which the caller must unref. A D-Bus error is recorded
// as a test failure and gives null. A freshly built args variant is floating and is consumed by
// the call, so it needs no unref.
GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, &err);
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
  g_object_unref(bus);
  return r;
}

// Runs pending main context work, then tests the predicate, about every 10 ms until the limit. The
// last check after the loop catches a condition met during the final sleep.
template <typename Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // FALSE means do not block, so an idle context cannot hold the loop past its deadline.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(DbusNotifications, ShowEscapeListClickCloseAndNoServer) {
  if (!on_private_bus()) GTEST_SKIP() << "needs the private session bus of run-with-keyring.sh";
  auto ctx = config::build_context(config::AssetTable{});
  MockServer server("notification_daemon", "org.freedesktop.Notifications");
  ASSERT_TRUE(server.has_owner());
  auto desktop = platform::make_desktop(ctx);
  std::string clicked;
  desktop.notifier->on_activate([&](const std::string& id, int how) {
    // Other activation codes are ignored, so the wait for clicked below passes only if the default
    // action arrives as code 1.
    if (how == 1) clicked = id;
  });

  ASSERT_FALSE(desktop.notifier->show({"velmora:msg:c1:5", "Ay\u015fe", "<b>a & b</b>", std::nullopt}));
  // An empty id is shown without error but stays out of the delivered list, which holds just the
  // first notification.
  ASSERT_FALSE(desktop.notifier->show({"", "alert", "not listed", std::nullopt}));
  std::vector<std::string> ids;
  ASSERT_FALSE(desktop.notifier->delivered(ids));
  EXPECT_EQ(ids, std::vector<std::string>{"velmora:msg:c1:5"});

  // The server received the body escaped for markup.
  GVariant* calls = call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                         "GetCalls", nullptr);
  ASSERT_NE(calls, nullptr);
  char* text = g_variant_print(calls, FALSE);
  // Searching the printed call log avoids depending on the position of the body among the
  // arguments.
  EXPECT_NE(std::string(text).find("&lt;b&gt;a &amp; b&lt;/b&gt;"), std::string::npos) << text;
  g_free(text);
  g_variant_unref(calls);

  // The server reports a click on notification 1 (the first it handed out).
  g_variant_unref(call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                       "EmitSignal",
                       g_variant_new_parsed("('org.freedesktop.Notifications', 'ActionInvoked', 'us', [<uint32 1>, "
                                            "<'default'>])")));
  // The signal comes back over the bus some time after EmitSignal has returned, hence the wait.
  EXPECT_TRUE(spin_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, "velmora:msg:c1:5");

  // Closed by the server: pruned from the registry.
  g_variant_unref(
      call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "EmitSignal",
           g_variant_new_parsed("('org.freedesktop.Notifications', 'NotificationClosed', 'uu', [<uint32 1>, "
                                "<uint32 2>])")));
  EXPECT_TRUE(spin_until([&] {
    std::vector<std::string> now;
    // Both halves matter: an error from delivered() also leaves the list empty and must not pass
    // for a pruned registry.
    return !desktop.notifier->delivered(now) && now.empty();
  }));

  server.stop();
  // stop() has waited for the name to go, so this show meets a bus without a notification server.
  auto err = desktop.notifier->show({"velmora:msg:c1:6", "t", "b", std::nullopt});
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "bildirim sunucusu yan\u0131t vermiyor");
}

TEST(DbusScreenLock, ActiveChangedReachesTheWatcher) {
  if (!on_private_bus()) GTEST_SKIP() << "needs the private session bus of run-with-keyring.sh";
  auto ctx = config::build_context(config::AssetTable{});
  MockServer server("gnome_screensaver", "org.gnome.ScreenSaver");
  ASSERT_TRUE(server.has_owner());
  auto desktop = platform::make_desktop(ctx);
  std::vector<bool> seen;
  // The watcher starts before the first SetActive, since a signal sent earlier would not reach it.
  desktop.lock->start([&](bool locked) { seen.push_back(locked); });
  for (bool v : {true, false}) {
    g_variant_unref(call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "SetActive",
                         g_variant_new("(b)", v)));
  }
  EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
  // Comparing the whole list also fixes the order: locked first, then unlocked.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
