// The GTK application: single instance through GtkApplication, the shared web context, the first
// event (windows, set-up step, ready), reopen and opened URLs, closing on a desktop without a
// status area, the accessibility bus, exit and relaunch.
#include "shell/gtk/gtk_app.h"

#include <gdk/gdkx.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {

bool is_app_url(std::string_view uri) {
  return uri == kAppOrigin || uri.rfind(kAppRoot, 0) == 0;
}

bool navigation_allowed(std::string_view uri) {
  if (is_app_url(uri)) return true;
  // Blank and app-owned blob documents keep the app's origin (iframes, downloads).
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return uri.rfind("blob:", 0) == 0 && is_app_url(uri.substr(5));
}

namespace {

void startup_cb(GApplication*, gpointer self) {
  guarded("startup", [&] { static_cast<GtkShellApp*>(self)->on_startup(); });
}

void activate_cb(GApplication*, gpointer self) {
  guarded("activate", [&] { static_cast<GtkShellApp*>(self)->on_activate(); });
}

void open_cb(GApplication*, GFile** files, gint n, gchar*, gpointer self) {
  guarded("open", [&] {
    std::vector<std::string> uris;
    for (gint i = 0; i < n; ++i) {
      GStr uri(g_file_get_uri(files[i]));
      if (uri) uris.emplace_back(uri.get());
    }
    static_cast<GtkShellApp*>(self)->on_open(uris);
  });
}

// What the process set in its own environment to keep the accessibility bus from being started
// (see keep_off_absent_a11y_bus); programs it starts get the environment without them.
std::vector<const char*>& a11y_vars_set() {
  static std::vector<const char*> vars;
  return vars;
}

// Whether a name has an owner on the bus now (asking never starts a service for it).
bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

// A boolean desktop setting, false where its schema is not installed.
bool desktop_setting_on(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr;
  if (!schema) return false;
  bool on = false;
  if (g_settings_schema_has_key(schema, key)) {
    auto settings = adopt(g_settings_new_full(schema, nullptr, nullptr));
    on = g_settings_get_boolean(settings.get(), key);
  }
  g_settings_schema_unref(schema);
  return on;
}

// GTK's bridge and the web views join the accessibility bus at start, and asking for its address
// has the session bus start at-spi-bus-launcher (with a bus and a registry of its own), which
// outlives the client. Where no such bus runs and the desktop has assistive technology off,
// nothing would ever read what they publish: neither joins, so nothing is started. Where a bus
// runs or the desktop asks for one (a screen reader, the accessibility switch), both join as
// usual. A variable the user set is kept. Set before GTK and WebKit read them: GTK at its
// initialisation, WebKit when it starts its processes.
void keep_off_absent_a11y_bus() {
  const char* named = g_getenv("AT_SPI_BUS_ADDRESS");
  if (named && *named) return;
  GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Without a session bus there is no launcher to start either.
  if (!bus || name_has_owner(bus.get(), "org.a11y.Bus")) return;
  if (desktop_setting_on("org.gnome.desktop.interface", "toolkit-accessibility") ||
      desktop_setting_on("org.gnome.desktop.a11y.applications", "screen-reader-enabled"))
    return;
  // GTK's bridge; the web process's bus (empty: none); the UI process's own look-up of the bus,
  // which an address set here answers without asking (nothing connects to it).
  const std::pair<const char*, const char*> vars[] = {
      {"NO_AT_BRIDGE", "1"}, {"WEBKIT_A11Y_BUS_ADDRESS", ""}, {"AT_SPI_BUS_ADDRESS", "unix:path=/dev/null"}};
  for (const auto& [name, value] : vars) {
    if (g_getenv(name)) continue;
    g_setenv(name, value, TRUE);
    a11y_vars_set().push_back(name);
  }
}

// "DISPLAY=:57", "WAYLAND_DISPLAY=wayland-0 nor DISPLAY=:0", ...: what GTK could not open.
std::string displays_tried() {
  const char* x = g_getenv("DISPLAY");
  const char* wl = g_getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wl || !*wl)) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string out = "nothing answers at ";
  if (wl && *wl) out += std::string("WAYLAND_DISPLAY=") + wl;
  if (wl && *wl && x && *x) out += " nor at ";
  if (x && *x) out += std::string("DISPLAY=") + x;
  return out;
}

// Schemes the deep-link plugin is configured for ("velmora").
std::vector<std::string> deep_link_schemes(const config::AppConfig& cfg) {
  std::vector<std::string> out;
  const auto& dl = cfg.plugins;
  if (dl.is_object() && dl.contains("deep-link")) {
    const auto& desktop = dl["deep-link"].value("desktop", Json::object());
    if (desktop.is_object() && desktop.contains("schemes") && desktop["schemes"].is_array())
      for (const auto& s : desktop["schemes"])
        if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace

GtkShellApp::GtkShellApp(Builder builder, config::AppContext ctx, int argc, char** argv)
    : builder_(std::move(builder)),
      ctx_(std::move(ctx)),
      core_(*this, builder_),
      pool_(std::make_unique<TaskPool>()),
      main_thread_(std::this_thread::get_id()) {
  for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
  GStr self(g_file_read_link("/proc/self/exe", nullptr));
  if (self) exe_path_ = self.get();
  for (auto& p : builder_.plugins)
    if (auto* ws = dynamic_cast<plugins::WindowState*>(p.get())) window_state_ = ws;
}

GtkShellApp::~GtkShellApp() {
  // Tasks may still post to the main loop; stop them before the windows go away.
  pool_->shutdown();
  for (auto& w : windows_) w->destroy();
}

int GtkShellApp::run() {
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  int argc = static_cast<int>(argv_.size());
  char** argv = args.data();
  // Without a display there is no application to build (GTK would only warn and exit 1).
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "error while building the application: cannot open the display: %s (start the client in a "
                 "desktop session, or point DISPLAY at a running X server)\n",
                 displays_tried().c_str());
    return 101;
  }
  gapp_ = adopt(gtk_application_new(ctx_.config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
  if (!gapp_) {
    std::fprintf(stderr, "error while building the application: invalid application id %s\n",
                 ctx_.config.identifier.c_str());
    return 101;
  }
  g_signal_connect(gapp_.get(), "startup", G_CALLBACK(startup_cb), this);
  g_signal_connect(gapp_.get(), "activate", G_CALLBACK(activate_cb), this);
  g_signal_connect(gapp_.get(), "open", G_CALLBACK(open_cb), this);
  // The product's own switches: accepted and listed in --help; the product reads them from argv.
  for (const auto& s : builder_.switches)
    g_application_add_main_option(G_APPLICATION(gapp_.get()), s.name.c_str(), 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                  s.help.c_str(), nullptr);
  watch_exit_signals();

  int status = g_application_run(G_APPLICATION(gapp_.get()), argc, argv);
  // No loop runs the watches from here on: a signal during the shutdown ends the process at once.
  unwatch_exit_signals();

  if (started_) {
    guarded("exit event", [&] { core_.run_event(RunEvent::Exit); });
    status = exit_code_;
  } else if (failed_) {
    status = exit_code_;
  }
  // No page starts loading while the windows are taken down.
  if (hidden_loads_timer_) g_source_remove(hidden_loads_timer_);
  hidden_loads_timer_ = 0;
  hidden_loads_started_ = true;
  pool_->shutdown();
  for (auto& w : windows_) {
    w->flush_frame();
    w->destroy();
  }
  web_context_.reset();
  // Dropping the application releases the bus name, so a relaunched process becomes the primary.
  gapp_.reset();
  if (restart_ && !failed_) relaunch();
  return status;
}

void GtkShellApp::relaunch() {
  std::vector<char*> args;
  std::string path = !exe_path_.empty() ? exe_path_ : argv_.empty() ? "/proc/self/exe" : argv_[0];
  args.push_back(path.data());
  for (std::size_t i = 1; i < argv_.size(); ++i) args.push_back(argv_[i].data());
  args.push_back(nullptr);
  // The new process decides about the accessibility bus afresh.
  gchar** env = g_get_environ();
  for (const char* name : a11y_vars_set()) env = g_environ_unsetenv(env, name);
  GError* raw = nullptr;
  gboolean ok = g_spawn_async(nullptr, args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw);
  g_strfreev(env);
  if (!ok) {
    GErr err(raw);
    std::fprintf(stderr, "failed to relaunch: %s\n", error_text(err).c_str());
  }
}

void GtkShellApp::on_startup() {
  // Windows are created on the first event; until then the application must stay up.
  g_application_hold(G_APPLICATION(gapp_.get()));
  try {
    build();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void GtkShellApp::build() {
  // Only the primary instance gets here; a second launch hands over and exits.
  if (builder_.register_states) builder_.register_states(*this);
  core_.init_plugins();
  const auto& icon = ctx_.default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    auto pixbuf = adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
  }
  make_folders_private();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir().c_str(),
                                                       "base-cache-directory", cache_dir().c_str(), nullptr));
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_schemes();
  schedule_malloc_trim();
}

// Start-up (pages decompressed for six windows, TLS stores, the first fetches) and later bursts
// leave freed memory in glibc's arenas that it keeps; handing it back once things have settled,
// and now and then after that, costs a walk over the arenas.
void GtkShellApp::schedule_malloc_trim() {
#ifdef __GLIBC__
  constexpr guint kFirstTrimSeconds = 10;
  constexpr guint kTrimEverySeconds = 60;
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, kFirstTrimSeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        g_timeout_add_seconds_full(
            G_PRIORITY_LOW, kTrimEverySeconds,
            [](gpointer) -> gboolean {
              malloc_trim(0);
              return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
#endif
}

void GtkShellApp::on_activate() {
  if (failed_) return;
  if (!started_) {
    first_event();
    return;
  }
  core_.run_event(RunEvent::Reopen);
}

void GtkShellApp::on_open(const std::vector<std::string>& uris) {
  if (failed_) return;
  bool first = !started_;
  if (first && !first_event()) return;
  auto schemes = deep_link_schemes(ctx_.config);
  std::vector<std::string> links;
  for (const auto& u : uris) {
    auto colon = u.find(':');
    std::string scheme = colon == std::string::npos ? "" : u.substr(0, colon);
    bool known = false;
    for (const auto& s : schemes) known = known || g_ascii_strcasecmp(s.c_str(), scheme.c_str()) == 0;
    if (known)
      links.push_back(u);
    else
      std::fprintf(stderr, "ignoring %s: not a link of this application\n", u.c_str());
  }
  if (!links.empty())
    core_.open_urls(links);
  else if (!first)
    core_.run_event(RunEvent::Reopen);
}

bool GtkShellApp::first_event() {
  try {
    return create_windows_and_setup();
  } catch (const std::exception& e) {
    fail(e.what());
    return false;
  }
}

bool GtkShellApp::create_windows_and_setup() {
  started_ = true;
  WebKitWebView* first_view = nullptr;
  for (const auto& cfg : ctx_.config.windows) {
    if (!cfg.create) continue;
    auto w = std::make_unique<GtkShellWindow>(*this, cfg);
    if (auto err = w->create(gapp_.get(), web_context_.get(), first_view, cfg.visible)) {
      fail(*err);
      return false;
    }
    if (!first_view) first_view = w->view();
    std::lock_guard lk(windows_mu_);
    windows_.push_back(std::move(w));
  }
  for (auto& w : windows_) w->show_initial();
  // The hidden windows' pages wait for the window on screen (login): see window_page_loaded.
  hidden_loads_after(kHiddenLoadsAtLatestMs);
  window_page_loaded();
  // The windows now hold the application.
  g_application_release(G_APPLICATION(gapp_.get()));
  if (builder_.setup) {
    if (auto err = builder_.setup(*this)) {
      fail(*err);
      return false;
    }
  }
  core_.run_event(RunEvent::Ready);
  return true;
}

// All six pages share one web process, so the hidden windows' pages wait for the sign-in window
// to draw rather than slow it down: they load a while after its page has loaded, at once when it
// is hidden (a stored session), and a hidden window that is shown or reloaded before then loads
// its own page at once. A sign-in page that never loads holds them no longer than the first
// timer.
void GtkShellApp::window_page_loaded() {
  if (hidden_loads_started_ || visible_loaded_) return;
  {
    std::lock_guard lk(windows_mu_);
    for (auto& w : windows_)
      if (w->config().visible && !w->closed() && !w->page_ready()) return;
  }
  visible_loaded_ = true;
  hidden_loads_after(kHiddenLoadsAfterVisibleMs);
}

void GtkShellApp::hidden_loads_after(guint ms) {
  if (hidden_loads_timer_) g_source_remove(hidden_loads_timer_);
  hidden_loads_timer_ = g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        auto* app = static_cast<GtkShellApp*>(p);
        app->hidden_loads_timer_ = 0;
        app->start_hidden_loads();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShellApp::start_hidden_loads() {
  if (hidden_loads_timer_) {
    g_source_remove(hidden_loads_timer_);
    hidden_loads_timer_ = 0;
  }
  if (hidden_loads_started_) return;
  hidden_loads_started_ = true;
  // Outside the lock: a load's signals may look windows up.
  std::vector<GtkShellWindow*> all;
  {
    std::lock_guard lk(windows_mu_);
    for (auto& w : windows_) all.push_back(w.get());
  }
  for (auto* w : all) w->start_load();
}

void GtkShellApp::fail(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  started_ = false;
  failed_ = true;
  exit_code_ = 101;
  g_application_quit(G_APPLICATION(gapp_.get()));
}

GtkShellWindow* GtkShellApp::window_for_view(WebKitWebView* view) {
  if (!view) return nullptr;
  std::lock_guard lk(windows_mu_);
  for (auto& w : windows_)
    if (!w->closed() && w->view() == view) return w.get();
  return nullptr;
}

Window* GtkShellApp::window(std::string_view label) {
  std::lock_guard lk(windows_mu_);
  for (auto& w : windows_)
    if (!w->closed() && w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> GtkShellApp::windows() {
  std::lock_guard lk(windows_mu_);
  std::vector<Window*> out;
  for (auto& w : windows_)
    if (!w->closed()) out.push_back(w.get());
  return out;
}

void GtkShellApp::emit(std::string_view event, const Json& payload) {
  for (Window* w : windows()) w->deliver(event, payload, "");
}

void GtkShellApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (Window* w = window(label)) w->deliver(event, payload, "");
}

void GtkShellApp::post_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        guarded("main-thread task", [&] { (*static_cast<Fn*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

void GtkShellApp::exit(int code) {
  auto quit = [this, code] {
    exit_code_ = code;
    // An exit request is never prevented; the plugins only hear of it.
    core_.run_event(RunEvent::ExitRequested);
    g_application_quit(G_APPLICATION(gapp_.get()));
  };
  if (on_main_thread())
    quit();
  else
    post_main(quit);
}

bool GtkShellApp::open_uri(const std::string& uri) {
  // A browser started here keeps its own access to the accessibility bus.
  auto launch = adopt(g_app_launch_context_new());
  for (const char* name : a11y_vars_set()) g_app_launch_context_unsetenv(launch.get(), name);
  GError* raw = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), &raw);
  GErr err(raw);
  if (!ok) std::fprintf(stderr, "could not open %s: %s\n", uri.c_str(), error_text(err).c_str());
  return ok;
}

// Pages put the application in the status bar by hiding the window whose close button was
// pressed. On a desktop that shows no status-bar icon that would leave the process running with
// no way back to it. So while another window of ours stays in the task bar the hide goes ahead;
// otherwise the window the table shows at start (sign-in, with nothing running behind it) ends
// the application, and any other window is minimised instead, its page told the first time
// (window:kept-on-close) so that it can say why.
bool GtkShellApp::hide_on_close(GtkShellWindow& closing) {
  {
    std::lock_guard lk(windows_mu_);
    for (auto& w : windows_)
      if (w.get() != &closing && !w->closed() && !w->config().skip_taskbar && w->is_visible()) return true;
  }
  if (status_area_shown()) return true;
  if (closing.config().visible) {
    exit(0);
    return false;
  }
  // A window the task bar does not list would be lost minimised too: it stays as it is.
  if (closing.config().skip_taskbar) return false;
  closing.minimize();
  if (!told_kept_on_close_) {
    told_kept_on_close_ = true;
    closing.deliver("window:kept-on-close", Json{{"label", closing.label()}}, "");
  }
  return false;
}

bool GtkShellApp::status_area_shown() {
  GDBusConnection* bus = gapp_ ? g_application_get_dbus_connection(G_APPLICATION(gapp_.get())) : nullptr;
  if (bus && name_has_owner(bus, "org.kde.StatusNotifierWatcher")) {
    // The icon registered with the watcher; whether anything draws it is the watcher's to say.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    // A watcher that cannot say has nothing to show the icon with that we know of.
    if (!r) return false;
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    bool hosted = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(r);
    return hosted;
  }
  // Without a watcher the indicator shows itself in the XEmbed tray, where the screen has one.
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  GStr tray(g_strdup_printf("_NET_SYSTEM_TRAY_S%d", DefaultScreen(x)));
  return XGetSelectionOwner(x, XInternAtom(x, tray.get(), False)) != 0;
}

std::string GtkShellApp::data_dir() const {
  return std::string(g_get_user_data_dir()) + "/" + ctx_.config.identifier;
}

std::string GtkShellApp::cache_dir() const {
  return std::string(g_get_user_cache_dir()) + "/" + ctx_.config.identifier;
}

std::string GtkShellApp::downloads_dir() const {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return d ? std::string(d) : home_dir() + "/Downloads";
}

std::string GtkShellApp::home_dir() const {
  return g_get_home_dir();
}

int run(Builder builder, config::AppContext ctx, int argc, char** argv) {
  // Without a GPU render node the views paint in software, yet the DMA-BUF renderer would still
  // start a software GL context in this process, with a rasteriser thread per core, only to put
  // those pixels on screen; the legacy path shows the same pixels without one. Set while no other
  // thread runs (WebKit reads it when the first view is made); a value the user set is kept.
  if (!gpu_render_node_present()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  keep_off_absent_a11y_bus();
  GtkShellApp app(std::move(builder), std::move(ctx), argc, argv);
  return app.run();
}

}  // namespace velmora::shell::gtk
