// Linux desktop services: the status-bar icon through libayatana-appindicator3 (the menu is
// handed to GTK whole), notifications through libnotify with a registry of the ones we showed
// (the freedesktop interface cannot list delivered notifications), the screensaver's
// ActiveChanged signal over GDBus, and idle time from the XScreenSaver extension.
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/platform.h"

namespace velmora::platform {

namespace {

// make_desktop wires the Linux services into one Desktop, but the tray icon and the lock
// subscription come into being only when create and start are called. User actions and desktop
// signals come back through C callbacks whose data pointer leads to the owning object and its
// stored std::function, and they need a running GLib main loop. The notifier's live_ list is used
// by show, remove, delivered and the closed signal, so mu_ guards it. Error texts are copied into
// a std::string before the GError that holds them is freed.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFree>;

// 44 x 44, black on transparent: a rounded-square outline with a dot in its centre.
std::string write_tray_png(const std::string& dir) {
  const int n = 44;
  // Four bytes per pixel, all zero: black and fully transparent. Drawing therefore only has to
  // raise alpha bytes.
  std::vector<guchar> px(n * n * 4, 0);
  auto inside = [](double x, double y, double lo, double hi, double r) {
    // Clamping finds the nearest point of the square shrunk by r, and the distance to it rounds
    // the corners. With lo 4, hi 40, r 9, the point (4.5, 4.5) clamps to (13, 13); 72.25 + 72.25
    // exceeds 81, so it is outside.
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    return x >= lo && x <= hi && y >= lo && y <= hi && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Pixels are sampled at their centres, so the shape is symmetric around (22, 22).
      double fx = x + 0.5, fy = y + 0.5, dx = fx - 22, dy = fy - 22;
      // The outline is the outer rounded square minus an inner one, which leaves a band 3.5 pixels
      // wide.
      bool outline = inside(fx, fy, 4, 40, 9) && !inside(fx, fy, 7.5, 36.5, 6);
      // A radius of 6: pixel (27, 22) gives 30.25 + 0.25 and is drawn, pixel (28, 22) gives 42.25
      // + 0.25 and is not.
      bool dot = dx * dx + dy * dy <= 36;
      if (outline || dot) px[(y * n + x) * 4 + 3] = 255;
    }
  std::error_code ec;
  // The error code is not examined here: if the directory is missing, the save below fails and the
  // empty path reports it.
  std::filesystem::create_directories(dir, ec);
  std::string path = dir + "/velmora-tray.png";
  // The pixbuf borrows px instead of copying it, so px must outlive pb. The row stride is 44 * 4 =
  // 176 bytes.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4, nullptr, nullptr);
  gboolean ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok ? path : std::string();
}

class IndicatorIcon : public StatusIcon {
 public:
  explicit IndicatorIcon(std::string cache_dir) : cache_dir_(std::move(cache_dir)) {}
  std::optional<std::string> create(const std::string& id, const std::vector<MenuEntry>& menu,
                                    std::function<void(const std::string&)> on_choice) override {
    std::string png = write_tray_png(cache_dir_);
    // Checked before the indicator exists, so a failed write leaves exists() false on a first
    // call.
    if (png.empty()) return std::string("status-bar icon image could not be written");
    on_choice_ = std::move(on_choice);
    indicator_ = app_indicator_new(id.c_str(), png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return std::string("status-bar icon could not be created");
    // A new indicator starts passive, which hides it; it must be set active to appear.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return set_menu(menu);
  }
  bool exists() const override { return indicator_ != nullptr; }
  std::optional<std::string> set_menu(const std::vector<MenuEntry>& menu) override {
    if (!indicator_) return std::string("no status-bar icon");
    // The whole menu is rebuilt for each change. The indicator holds its own reference to the new
    // menu and drops the one to the old.
    GtkWidget* m = build(menu);
    // GTK 3 widgets start hidden, so the items need showing before the menu is handed over.
    gtk_widget_show_all(m);
    app_indicator_set_menu(indicator_, GTK_MENU(m));
    return std::nullopt;
  }
  std::optional<std::string> set_title(const std::string& title) override {
    if (!indicator_) return std::string("no status-bar icon");
    // The last argument is a width guide: it tells the panel how wide the label may get, so the
    // layout need not shift as the text changes.
    app_indicator_set_label(indicator_, title.c_str(), "99+");
    return std::nullopt;
  }

 private:
  // Data of one item's activate handler. It holds its own copy of the id because the MenuEntry
  // list may be gone by the time the user clicks.
  struct Choice {
    IndicatorIcon* self;
    std::string id;
  };
  GtkWidget* build(const std::vector<MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : entries) {
      GtkWidget* item = nullptr;
      if (e.kind == MenuEntry::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(e.label.c_str());
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.kind == MenuEntry::Kind::Submenu) {
          // Recursion builds nested levels. A submenu's own item gets no handler, so only plain
          // items report a choice.
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(e.children));
        } else {
          auto* c = new Choice{this, e.id};
          // The closure owns the Choice and deletes it when the handler goes away with its item,
          // so replacing a menu releases the old choices. The unary plus turns the lambda into the
          // plain function pointer that the C API needs.
          g_signal_connect_data(
              item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                auto* ch = static_cast<Choice*>(p);
                if (ch->self->on_choice_) ch->self->on_choice_(ch->id);
              }),
              c, +[](gpointer p, GClosure*) { delete static_cast<Choice*>(p); }, GConnectFlags(0));
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
  }
  std::string cache_dir_;
  AppIndicator* indicator_ = nullptr;
  std::function<void(const std::string&)> on_choice_;
};

// Whether a notification server owns (or can be started for) the well-known name.
bool notification_server_present() {
  // The lookups block the caller, each for up to 2 seconds. A missing session bus counts as no
  // server.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool present = false;
  const char* name = "org.freedesktop.Notifications";
  if (GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)) {
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    present = has;
    g_variant_unref(r);
  }
  // A server that is not running may still be started by the bus on first use, so an activatable
  // name counts as present too.
  if (!present) {
    if (GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
            nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)) {
      GVariantIter* it = nullptr;
      const char* n = nullptr;
      g_variant_get(r, "(as)", &it);
      // "&s" borrows each string from the reply, so n is not freed and must not be used after r is
      // released.
      while (g_variant_iter_loop(it, "&s", &n))
        if (g_strcmp0(n, name) == 0) present = true;
      g_variant_iter_free(it);
      g_variant_unref(r);
    }
  }
  g_object_unref(bus);
  return present;
}

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  ~LibnotifyNotifier() override {
    // live_ owns one reference per entry, released here.
    for (auto& [id, n] : live_) g_object_unref(n);
  }

  std::optional<std::string> show(const Notification& n) override {
    // The server is checked on every call because it can appear or vanish while the program runs.
    if (auto err = ready()) return err;
    // The body is escaped because servers may read markup in it: "a < b" is sent as "a &lt; b".
    // The title is passed as it is, since the summary is plain text.
    GStr body(g_markup_escape_text(n.body.c_str(), -1));
    NotifyNotification* nn = notify_notification_new(n.title.c_str(), body.get(), nullptr);
    if (n.sound) {
      // "default" is mapped to a name from the freedesktop sound theme; other names pass through
      // unchanged.
      const char* name = *n.sound == "default" ? "message-new-instant" : n.sound->c_str();
      notify_notification_set_hint_string(nn, "sound-name", name);
    } else {
      notify_notification_set_hint(nn, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    if (!n.id.empty()) {
      auto* ctx = new Ctx{this, n.id};
      // "default" is the action key that servers invoke when the notification itself is clicked,
      // hence activation 1. Without an id there is nothing to route, so alerts get no action.
      notify_notification_add_action(
          nn, "default", "A\u00e7",
          +[](NotifyNotification*, char*, gpointer p) {
            auto* c = static_cast<Ctx*>(p);
            if (c->self->activate_) c->self->activate_(c->id, 1);
          },
          ctx, +[](gpointer p) { delete static_cast<Ctx*>(p); });
      // A second context, because each callback deletes its own data; sharing one would free it
      // twice.
      auto* closed = new Ctx{this, n.id};
      g_signal_connect_data(
          nn, "closed",
          G_CALLBACK(+[](NotifyNotification* which, gpointer p) { static_cast<Ctx*>(p)->self->forget(which); }), closed,
          +[](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
    }
    GError* err = nullptr;
    if (!notify_notification_show(nn, &err)) {
      std::string text = err ? err->message : "notification could not be shown";
      if (err) g_error_free(err);
      // Dropping the only reference also releases both contexts through their destroy functions.
      g_object_unref(nn);
      return text;
    }
    if (n.id.empty()) {
      g_object_unref(nn);
      return std::nullopt;
    }
    // Locked only now, so the list is not blocked while the server is being called to show the
    // notification.
    std::lock_guard lk(mu_);
    // A second notification with the same id replaces the first.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (it->first == n.id) {
        // The old notification is closed after the new one is already on screen. The new entry
        // goes to the end, so [a, b] becomes [b, a] when a is shown again, which keeps delivered()
        // oldest first.
        notify_notification_close(it->second, nullptr);
        g_object_unref(it->second);
        live_.erase(it);
        break;
      }
    }
    // The reference from notify_notification_new passes to live_.
    live_.emplace_back(n.id, nn);
    return std::nullopt;
  }

  std::optional<std::string> remove(const std::string& id) override {
    if (auto err = ready()) return err;
    std::lock_guard lk(mu_);
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (it->first == id) {
        notify_notification_close(it->second, nullptr);
        g_object_unref(it->second);
        live_.erase(it);
        break;
      }
    }
    // An unknown or already closed id is not an error, so removing twice succeeds.
    return std::nullopt;
  }

  std::optional<std::string> delivered(std::vector<std::string>& ids) override {
    if (auto err = ready()) return err;
    std::lock_guard lk(mu_);
    ids.clear();
    for (auto& [id, n] : live_) ids.push_back(id);
    return std::nullopt;
  }

  void on_activate(std::function<void(const std::string&, int)> cb) override { activate_ = std::move(cb); }

 private:
  struct Ctx {
    LibnotifyNotifier* self;
    std::string id;
  };
  std::optional<std::string> ready() {
    // notify_init is needed once per process, so an initialised library skips it and goes on to
    // the server check.
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return std::string("bildirim sunucusu yan\u0131t vermiyor");
    if (!notification_server_present()) return std::string("bildirim sunucusu yan\u0131t vermiyor");
    return std::nullopt;
  }
  void forget(NotifyNotification* which) {
    std::lock_guard lk(mu_);
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      // Compared by pointer, not id: a late closed signal from a replaced notification then cannot
      // drop the newer one with the same id.
      if (it->second == which) {
        g_object_unref(it->second);
        live_.erase(it);
        return;
      }
    }
  }
  std::string app_name_;
  std::mutex mu_;
  std::vector<std::pair<std::string, NotifyNotification*>> live_;
  std::function<void(const std::string&, int)> activate_;
};

class ScreenSaverWatcher : public LockWatcher {
 public:
  void start(std::function<void(bool)> on_change) override {
    // Stored before subscribing, so the first signal already finds its callback.
    cb_ = std::move(on_change);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the watcher stays silent; start has no way to report it.
    if (!bus_) return;
    // Desktops differ in which interface they signal on, so both are watched. One that uses both
    // reports a change twice, so on_change must tolerate repeats.
    for (const char* iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
      // GDBus delivers the signal to the main context of the thread that subscribes, so start must
      // run on the main thread for on_change to run there. The null sender accepts whichever
      // service emits it.
      g_dbus_connection_signal_subscribe(
          bus_, nullptr, iface, "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer p) {
            auto* self = static_cast<ScreenSaverWatcher*>(p);
            // g_variant_get requires a matching type, so a signal with other parameters is dropped
            // first.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
            gboolean active = FALSE;
            g_variant_get(params, "(b)", &active);
            if (self->cb_) self->cb_(active);
          },
          this, nullptr);
    }
  }

 private:
  GDBusConnection* bus_ = nullptr;
  std::function<void(bool)> cb_;
};

class XssIdle : public IdleClock {
 public:
  std::optional<std::uint64_t> idle_ms(std::string& error) override {
    GdkDisplay* gd = gdk_display_get_default();
    // The extension exists only on X11; under a native Wayland display the GDK check fails and the
    // caller gets an error text instead of a number.
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) {
      error = "X ekran\u0131 yok: bo\u015fta kalma s\u00fcresi okunam\u0131yor";
      return std::nullopt;
    }
    Display* d = gdk_x11_display_get_xdisplay(gd);
    int ev = 0, er = 0;
    if (!XScreenSaverQueryExtension(d, &ev, &er)) {
      error = "XScreenSaver eklentisi yok";
      return std::nullopt;
    }
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) {
      error = "XScreenSaver bilgisi al\u0131namad\u0131";
      return std::nullopt;
    }
    XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
    // Already in milliseconds; copied out before info is freed.
    std::uint64_t ms = info->idle;
    XFree(info);
    return ms;
  }
};

std::optional<std::string> open_gnome_panel(const std::string& target) {
  GStr prog(g_find_program_in_path("gnome-control-center"));
  if (!prog) return std::nullopt;  // no settings panels on this desktop: nothing to open
  const char* argv[] = {prog.get(), target.c_str(), nullptr};
  GError* err = nullptr;
  // prog is a full path, so no search flag is needed. The arguments go straight to the program
  // without a shell, and success means only that it started, not that the panel exists.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
    std::string text = err ? err->message : "gnome-control-center could not be started";
    if (err) g_error_free(err);
    return text;
  }
  return std::nullopt;
}

}  // namespace

// org.freedesktop.FileManager1.ShowItems on the session bus: the file manager selects the file.
static std::optional<std::string> show_in_file_manager(const std::string& path) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string text = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return text;
  }
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, &err));
  if (!uri) {
    std::string text = err ? err->message : "invalid path";
    if (err) g_error_free(err);
    g_object_unref(bus);
    return text;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  // Blocks for up to 5 seconds, which leaves the bus time to start a file manager. Building the
  // parameters consumes the items builder, so it needs no separate clearing.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    std::string text = err ? err->message : "ShowItems failed";
    if (err) g_error_free(err);
    return text;
  }
  g_variant_unref(reply);
  return std::nullopt;
}

Desktop make_desktop(const config::AppContext& ctx) {
  // The identifier gives the application its own cache directory; write_tray_png creates it when
  // the icon is made.
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + ctx.config.identifier;
  Desktop d;
  d.tray = std::make_shared<IndicatorIcon>(cache);
  d.notifier = std::make_shared<LibnotifyNotifier>(ctx.config.product_name);
  d.lock = std::make_shared<ScreenSaverWatcher>();
  d.idle = std::make_shared<XssIdle>();
  d.open_settings_panel = open_gnome_panel;
  d.reveal_file = show_in_file_manager;
  return d;
}

}  // namespace velmora::platform
