// One window of the window table: a GtkWindow with its web view, the table's options, the page's
// close decision, navigation locked to the app origin, events into the page, and the saved frame.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {

// Without a GPU render node, GL in the web process is rasterised in software: no faster than the
// engine's own painting, and it holds tens of megabytes more. Checked once for all six windows.
bool gpu_render_node_present() {
  static const bool present = [] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
      if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
  }();
  return present;
}

namespace {

// Frames are written this long after the last move or resize, not on every configure event.
constexpr guint kFrameSaveDelayMs = 400;

void disable_hidden_page_timer_throttling(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
#else
  // Older WebKitGTK has no feature toggles; hidden pages keep the engine's throttling.
  (void)settings;
#endif
}

bool on_some_monitor(int x, int y, int w, int h) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle m;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
    GdkRectangle frame{x, y, w, h}, both;
    if (gdk_rectangle_intersect(&frame, &m, &both) && both.width >= 50 && both.height >= 50) return true;
  }
  return false;
}

}  // namespace

// The C callbacks of a window; each forwards to the window and lets no exception through.
struct WindowSignals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    // Closing is the page's decision: it hides the window or quits.
    w->close_asked_us_ = g_get_monotonic_time();
    guarded("delete-event", [&] { w->deliver("window:close-requested", Json{{"label", w->label()}}, ""); });
    return TRUE;
  }
  static void destroy(GtkWidget*, gpointer p) {
    guarded("destroy", [&] { static_cast<GtkShellWindow*>(p)->widget_destroyed(); });
  }
  static void active_changed(GObject*, GParamSpec*, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("focus", [&] {
      bool active = w->window_ && gtk_window_is_active(w->window_);
      if (active == w->focused_.exchange(active)) return;
      if (active) gtk_window_set_urgency_hint(w->window_, FALSE);
      w->deliver("window:focus", Json{{"focused", active}}, "");
    });
  }
  static void mapped(GtkWidget*, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("map", [&] {
      w->visible_ = true;
      w->deliver("window:visible", Json{{"visible", true}}, "");
    });
  }
  static void unmapped(GtkWidget*, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("unmap", [&] {
      w->visible_ = false;
      w->deliver("window:visible", Json{{"visible", false}}, "");
      // The window shown at start going away (a stored session hides the sign-in window) is
      // the hidden windows' cue to load at once.
      if (w->cfg_.visible) w->app_.start_hidden_loads();
    });
  }
  static gboolean state_event(GtkWidget*, GdkEventWindowState* ev, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("window-state-event", [&] {
      w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      w->maximized_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      w->schedule_frame_save();
    });
    return FALSE;
  }
  static gboolean configure_event(GtkWidget*, GdkEventConfigure*, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("configure-event", [&] {
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(w->window_, &x, &y);
      gtk_window_get_size(w->window_, &width, &height);
      {
        std::lock_guard lk(w->mu_);
        w->pos_ = {x, y};
        w->size_ = {width, height};
      }
      w->schedule_frame_save();
    });
    return FALSE;
  }
  static gboolean save_frame(gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    w->save_timer_ = 0;
    guarded("window state", [&] { w->write_frame(); });
    return G_SOURCE_REMOVE;
  }
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    gboolean handled = FALSE;
    guarded("decide-policy", [&] {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Pages never open windows of their own; links meant to leave go to the URL opener.
        webkit_policy_decision_ignore(d);
        handled = TRUE;
        return;
      }
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return;
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!navigation_allowed(uri ? uri : "")) {
        webkit_policy_decision_ignore(d);
        handled = TRUE;
      }
    });
    return handled;
  }
  static void load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("load-changed", [&] {
      if (ev == WEBKIT_LOAD_STARTED) {
        // A new document replaces the page (reload or navigation): what the old one made goes.
        w->app_.core().page_reset(w->cfg_.label);
        w->page_loaded(false);
      } else if (ev == WEBKIT_LOAD_FINISHED) {
        w->page_loaded(true);
      }
    });
  }
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("web-process-terminated", [&] { w->app_.core().page_reset(w->cfg_.label); });
  }
  static void uri_changed(GObject*, GParamSpec*, gpointer p) {
    auto* w = static_cast<GtkShellWindow*>(p);
    guarded("uri", [&] {
      const char* uri = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
      std::lock_guard lk(w->mu_);
      w->url_ = uri ? uri : "";
    });
  }
};

GtkShellWindow::GtkShellWindow(GtkShellApp& app, const config::WindowConfig& cfg)
    : app_(app), cfg_(cfg), title_(cfg.title) {}

GtkShellWindow::~GtkShellWindow() {
  destroy();
}

std::optional<std::string> GtkShellWindow::create(GtkApplication* gapp, WebKitWebContext* context,
                                                  WebKitWebView* related, bool load_now) {
  const auto& c = cfg_;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window_) return "could not create the window " + c.label;
  gtk_application_add_window(gapp, window_);
  gtk_window_set_title(window_, c.title.c_str());
  gtk_window_set_default_size(window_, c.width, c.height);
  gtk_window_set_resizable(window_, c.resizable);
  apply_size_limits();
  gtk_window_set_keep_above(window_, c.always_on_top);
  gtk_window_set_keep_below(window_, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, c.skip_taskbar);
  gtk_window_set_focus_on_map(window_, c.focus);
  gtk_window_set_accept_focus(window_, c.focusable);
  gtk_window_set_deletable(window_, c.closable);
  // Off macOS the page draws its own title bar where the table asks for an overlaid one.
  gtk_window_set_decorated(window_, c.decorations && c.title_bar_style != config::TitleBarStyle::Overlay);
  if (c.visible_on_all_workspaces) gtk_window_stick(window_);
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  if (c.center)
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  else if (c.x && c.y)
    gtk_window_move(window_, *c.x, *c.y);
  restore_frame();
  if (c.maximized) gtk_window_maximize(window_);
  if (c.fullscreen) gtk_window_fullscreen(window_);

  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  if (!gpu_render_node_present() || !c.gpu_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (c.background_throttling == config::BackgroundThrottling::Disabled)
    disable_hidden_page_timer_throttling(settings.get());
  auto content = adopt(webkit_user_content_manager_new());
  std::string init = app_.core().init_script(c.label);
  // Where the page finds the media streams in this backend (see gtk_media_loopback.cpp).
  if (!app_.media_base().empty())
    init += "window.__VELMORA__&&(window.__VELMORA__.mediaBase=" + Json(app_.media_base()).dump() + ");\n";
#if VELMORA_HAS_RTC
  // This WebKitGTK has no RTCPeerConnection; the page's calls run on the native engine.
  init += "window.__VELMORA__&&(window.__VELMORA__.rtc=\"native\");\n";
#endif
  WebKitUserScript* script = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  // Views after the first share its web process (one process for the six windows).
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                      settings.get(), "user-content-manager", content.get(), nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                      settings.get(), "user-content-manager", content.get(), nullptr));
  if (!view) return "could not create the web view of " + c.label;
  view_ = WEBKIT_WEB_VIEW(view);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), view);

  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(WindowSignals::active_changed), this);
  g_signal_connect(window_, "map", G_CALLBACK(WindowSignals::mapped), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(WindowSignals::unmapped), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::state_event), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::configure_event), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::web_process_terminated), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(WindowSignals::uri_changed), this);

  gtk_widget_show(view);
  // Hidden windows exist on the display too (with their titles), only unmapped. A window on
  // screen from the start is realized by its show instead: realized first, its view would be
  // allocated once more when shown, and that makes the view's first paint wait for the web
  // process to answer (up to half a second, here on the main thread) while the web process,
  // starting its first page, waits for this thread in turn.
  if (!c.visible) gtk_widget_realize(GTK_WIDGET(window_));
  std::string url = is_app_url(c.url) || c.url.find("://") != std::string::npos ? c.url : std::string(kAppRoot) + c.url;
  {
    std::lock_guard lk(mu_);
    url_ = url;
  }
  if (load_now) start_load();
  return std::nullopt;
}

void GtkShellWindow::start_load() {
  if (load_started_ || !view_) return;
  load_started_ = true;
  std::string url;
  {
    std::lock_guard lk(mu_);
    url = url_;
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkShellWindow::show_initial() {
  if (!cfg_.visible || !window_) return;
  if (cfg_.focus)
    gtk_window_present(window_);
  else
    gtk_widget_show(GTK_WIDGET(window_));
}

void GtkShellWindow::apply_size_limits() {
  const auto& c = cfg_;
  if (!c.resizable) {
    // A fixed-size GTK window takes its content's request, so the request carries the size.
    gtk_widget_set_size_request(GTK_WIDGET(window_), c.width, c.height);
    return;
  }
  GdkGeometry g{};
  int hints = 0;
  if (c.min_width || c.min_height) {
    g.min_width = c.min_width.value_or(0);
    g.min_height = c.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    g.max_width = c.max_width.value_or(G_MAXSHORT);
    g.max_height = c.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(hints));
}

void GtkShellWindow::restore_frame() {
  auto* ws = app_.window_state();
  if (!ws || !ws->tracked(cfg_.label)) return;
  auto f = ws->saved(app_, cfg_.label);
  if (!f) return;
  int w = std::max(f->width, cfg_.min_width.value_or(1));
  int h = std::max(f->height, cfg_.min_height.value_or(1));
  gtk_window_set_default_size(window_, w, h);
  // A frame left on a monitor that is gone opens centred instead of off screen.
  if (on_some_monitor(f->x, f->y, w, h)) {
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, f->x, f->y);
  } else {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if (f->maximized) gtk_window_maximize(window_);
  normal_frame_ = {f->x, f->y, w, h, f->maximized};
}

void GtkShellWindow::schedule_frame_save() {
  auto* ws = app_.window_state();
  if (!ws || !ws->tracked(cfg_.label) || !window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  if (save_timer_) g_source_remove(save_timer_);
  save_timer_ = g_timeout_add(kFrameSaveDelayMs, WindowSignals::save_frame, this);
}

void GtkShellWindow::flush_frame() {
  if (!save_timer_) return;  // nothing changed since the last write
  g_source_remove(save_timer_);
  save_timer_ = 0;
  write_frame();
}

void GtkShellWindow::write_frame() {
  auto* ws = app_.window_state();
  if (!ws || !window_) return;
  bool maximized = gtk_window_is_maximized(window_);
  // A maximised window keeps the frame it returns to.
  if (!maximized && !(minimized_.load())) {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    normal_frame_ = {x, y, w, h, false};
  }
  if (normal_frame_.width <= 0 || normal_frame_.height <= 0) return;
  plugins::WindowFrame f = normal_frame_;
  f.maximized = maximized;
  ws->record(app_, cfg_.label, f);
}

void GtkShellWindow::page_loaded(bool ready) {
  page_ready_ = ready;
  if (!ready) return;
  auto scripts = std::move(pending_scripts_);
  pending_scripts_.clear();
  for (const auto& s : scripts) eval(s);
  app_.window_page_loaded();
}

void GtkShellWindow::widget_destroyed() {
  if (save_timer_) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  closed_ = true;
  visible_ = false;
  window_ = nullptr;
  view_ = nullptr;
  pending_scripts_.clear();
  app_.core().page_reset(cfg_.label);
}

void GtkShellWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShellWindow::on_main(std::function<void()> fn) {
  if (app_.on_main_thread()) {
    if (window_) fn();
    return;
  }
  app_.post_main([this, fn = std::move(fn)] {
    if (window_) fn();
  });
}

std::string GtkShellWindow::title() const {
  std::lock_guard lk(mu_);
  return title_;
}

void GtkShellWindow::show() {
  on_main([this] {
    // A window shown before its turn to load gets its page at once.
    start_load();
    gtk_widget_show(GTK_WIDGET(window_));
  });
}

void GtkShellWindow::hide() {
  on_main([this] {
    // A hide this soon after the close button is the page's answer to it, which the application
    // may turn into something else where hiding would lose the window (GtkShellApp::hide_on_close).
    constexpr gint64 kCloseAnswerUs = 5 * G_USEC_PER_SEC;
    bool answers_close = close_asked_us_ != 0 && g_get_monotonic_time() - close_asked_us_ < kCloseAnswerUs;
    close_asked_us_ = 0;
    if (answers_close && !app_.hide_on_close(*this)) return;
    gtk_widget_hide(GTK_WIDGET(window_));
  });
}

bool GtkShellWindow::is_visible() const {
  if (app_.on_main_thread() && window_) return gtk_widget_get_visible(GTK_WIDGET(window_));
  return visible_;
}

void GtkShellWindow::set_focus() {
  on_main([this] { gtk_window_present(window_); });
}

bool GtkShellWindow::is_focused() const {
  if (app_.on_main_thread() && window_) return gtk_window_is_active(window_);
  return focused_;
}

void GtkShellWindow::minimize() {
  on_main([this] {
    minimized_ = true;
    gtk_window_iconify(window_);
  });
}

void GtkShellWindow::unminimize() {
  on_main([this] {
    minimized_ = false;
    gtk_window_deiconify(window_);
  });
}

bool GtkShellWindow::is_minimized() const {
  return minimized_;
}

void GtkShellWindow::toggle_maximize() {
  on_main([this] {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  });
}

bool GtkShellWindow::is_maximized() const {
  if (app_.on_main_thread() && window_) return gtk_window_is_maximized(window_);
  return maximized_;
}

void GtkShellWindow::center() {
  on_main([this] {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(m, &area);
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  });
}

void GtkShellWindow::start_dragging() {
  on_main([this] {
    // The page asks while its button is down; the window manager takes the move from here.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  });
}

void GtkShellWindow::set_title(const std::string& title) {
  {
    std::lock_guard lk(mu_);
    title_ = title;
  }
  on_main([this, title] { gtk_window_set_title(window_, title.c_str()); });
}

void GtkShellWindow::set_always_on_top(bool on) {
  on_main([this, on] { gtk_window_set_keep_above(window_, on); });
}

// GTK speaks logical pixels; the page places windows in physical ones, as the monitor reports
// them. The conversion happens here once, with the window's scale.
int GtkShellWindow::scale() const {
  if (!app_.on_main_thread() || !window_) return 1;
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

void GtkShellWindow::set_position(int x, int y) {
  on_main([this, x, y] {
    int k = scale();
    gtk_window_move(window_, x / k, y / k);
  });
}

void GtkShellWindow::set_size(int width, int height) {
  if (width <= 0 || height <= 0) return;
  on_main([this, width, height] {
    int k = scale();
    int w = std::max(1, width / k), h = std::max(1, height / k);
    if (!cfg_.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
    gtk_window_resize(window_, w, h);
  });
}

std::pair<int, int> GtkShellWindow::outer_position() const {
  int k = scale();
  if (app_.on_main_thread() && window_) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return {x * k, y * k};
  }
  std::lock_guard lk(mu_);
  return pos_;
}

std::pair<int, int> GtkShellWindow::outer_size() const {
  if (app_.on_main_thread() && window_) {
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_)); gw && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      int k = scale();
      return {r.width * k, r.height * k};
    }
  }
  return inner_size();
}

std::pair<int, int> GtkShellWindow::inner_size() const {
  if (app_.on_main_thread() && window_) {
    int w = 0, h = 0, k = scale();
    gtk_window_get_size(window_, &w, &h);
    return {w * k, h * k};
  }
  std::lock_guard lk(mu_);
  return size_;
}

double GtkShellWindow::scale_factor() const {
  return scale();
}

std::optional<Monitor> GtkShellWindow::current_monitor() const {
  if (!app_.on_main_thread() || !window_) return last_monitor_;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  bool mapped = gw && gtk_widget_get_mapped(GTK_WIDGET(window_));
  GdkMonitor* m = mapped ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!m) {
    // Hidden (a call ringing from the status bar): where it was last, else the primary screen.
    if (last_monitor_) return last_monitor_;
    m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
  }
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int k = std::max(1, gdk_monitor_get_scale_factor(m));
  const char* model = gdk_monitor_get_model(m);
  Monitor out{model ? model : "", g.x * k, g.y * k, g.width * k, g.height * k, static_cast<double>(k)};
  if (mapped) last_monitor_ = out;
  return out;
}

void GtkShellWindow::set_badge_count(std::optional<std::int64_t> count) {
  on_main([this, count] {
    // The launcher-entry signal that docks and panels on Linux read for an application's badge.
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      if (err) g_error_free(err);
      return;
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    std::string uri = "application://" + app_.context().config.identifier + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/velmora",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", uri.c_str(), &props), &err);
    if (err) g_error_free(err);
    g_object_unref(bus);
  });
}

void GtkShellWindow::close() {
  on_main([this] {
    flush_frame();
    gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

void GtkShellWindow::reload() {
  on_main([this] {
    if (load_started_)
      webkit_web_view_reload(view_);
    else
      start_load();
  });
}

void GtkShellWindow::request_attention() {
  on_main([this] { gtk_window_set_urgency_hint(window_, TRUE); });
}

std::string GtkShellWindow::url() const {
  std::lock_guard lk(mu_);
  return url_;
}

void GtkShellWindow::eval(const std::string& script) {
  if (!app_.on_main_thread()) {
    app_.post_main([this, script] { eval(script); });
    return;
  }
  if (!view_) return;
  // Before the page has loaded a script would run in the outgoing document and be lost.
  if (!page_ready_) {
    pending_scripts_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShellWindow::deliver(std::string_view event, const Json& payload, const std::string& source) {
  eval(ShellCore::deliver_script(event, payload, source));
}

}  // namespace velmora::shell::gtk
