// Internal types of the GTK backend: the application (one GtkApplication, one web context) and
// its windows (a GtkWindow holding one WebKitWebView each). Only src/shell/gtk includes this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/core.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/plugins/plugins.h"

namespace velmora::shell::gtk {

// The page origin every window shows; commands are answered only for it.
inline constexpr std::string_view kAppScheme = "velmora-app";
inline constexpr std::string_view kAppOrigin = "velmora-app://localhost";
inline constexpr std::string_view kAppRoot = "velmora-app://localhost/";

bool is_app_url(std::string_view uri);
// Where a frame of an app window may navigate: the app origin and blank or app-owned documents.
bool navigation_allowed(std::string_view uri);
// Whether the machine has a GPU render node to run GL on (/dev/dri/renderD*).
bool gpu_render_node_present();

// Runs f, reporting an exception instead of letting it cross into C.
template <typename F>
void guarded(const char* where, F&& f) noexcept;

class GtkShellApp;
struct MediaLoopback;

class GtkShellWindow : public Window {
 public:
  GtkShellWindow(GtkShellApp& app, const config::WindowConfig& cfg);
  ~GtkShellWindow() override;
  // Builds the GtkWindow and web view; related: the first web view, or nullptr for the first.
  // The page starts loading now, or with start_load() when load_now is false.
  std::optional<std::string> create(GtkApplication* gapp, WebKitWebContext* context, WebKitWebView* related,
                                    bool load_now);
  // Starts loading the window's page unless it has started already.
  void start_load();
  bool page_ready() const { return page_ready_; }
  // Shows the window if the table says so (after every window exists).
  void show_initial();
  // Ends the window at shutdown (the loop is over).
  void destroy();
  void flush_frame();

  WebKitWebView* view() const { return view_; }
  bool closed() const { return closed_.load(); }
  const config::WindowConfig& config() const { return cfg_; }

  // Window
  const std::string& label() const override { return cfg_.label; }
  std::string title() const override;
  void show() override;
  void hide() override;
  bool is_visible() const override;
  void set_focus() override;
  bool is_focused() const override;
  void minimize() override;
  void unminimize() override;
  bool is_minimized() const override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  void center() override;
  void start_dragging() override;
  void set_title(const std::string& title) override;
  void set_always_on_top(bool on) override;
  void set_position(int x, int y) override;
  void set_size(int width, int height) override;
  std::pair<int, int> outer_position() const override;
  std::pair<int, int> outer_size() const override;
  std::pair<int, int> inner_size() const override;
  double scale_factor() const override;
  std::optional<Monitor> current_monitor() const override;
  void set_badge_count(std::optional<std::int64_t> count) override;
  void close() override;
  void reload() override;
  void request_attention() override;
  std::string url() const override;
  void* native_webview() const override { return view_; }
  void eval(const std::string& script) override;
  void deliver(std::string_view event, const Json& payload, const std::string& source) override;

 private:
  friend struct WindowSignals;
  // Runs fn now on the main thread, or posts it there.
  void on_main(std::function<void()> fn);
  void apply_size_limits();
  // Physical pixels per logical pixel of the window (1 off the main thread).
  int scale() const;
  void restore_frame();
  void schedule_frame_save();
  void write_frame();
  void page_loaded(bool ready);
  void widget_destroyed();

  GtkShellApp& app_;
  config::WindowConfig cfg_;
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // child of window_
  std::atomic<bool> closed_{false};
  std::atomic<bool> visible_{false}, focused_{false}, minimized_{false}, maximized_{false};
  guint save_timer_ = 0;
  // Scripts that arrived before the page finished loading, run in order once it has.
  bool page_ready_ = false;
  bool load_started_ = false;
  std::vector<std::string> pending_scripts_;
  mutable std::mutex mu_;
  std::string title_, url_;
  std::pair<int, int> pos_{0, 0}, size_{0, 0};
  // The monitor the window was last seen on, for questions asked while it is hidden.
  mutable std::optional<Monitor> last_monitor_;
  plugins::WindowFrame normal_frame_;
  // When the close button was last handed to the page (monotonic µs; 0: none pending). A hide
  // soon after is the page's answer to it.
  gint64 close_asked_us_ = 0;
};

class GtkShellApp : public App {
 public:
  GtkShellApp(Builder builder, config::AppContext ctx, int argc, char** argv);
  ~GtkShellApp() override;
  int run();

  ShellCore& core() { return core_; }
  plugins::WindowState* window_state() const { return window_state_; }
  GtkShellWindow* window_for_view(WebKitWebView* view);

  // App
  const config::AppContext& context() const override { return ctx_; }
  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  TaskPool& task_pool() override { return *pool_; }
  void post_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void exit(int code) override;
  void request_restart() override { restart_ = true; }
  bool open_uri(const std::string& uri) override;
  std::string data_dir() const override;
  std::string cache_dir() const override;
  std::string downloads_dir() const override;
  std::string home_dir() const override;
  std::string config_dir() const override { return g_get_user_config_dir(); }

  // GtkApplication signals.
  void on_startup();
  void on_activate();
  void on_open(const std::vector<std::string>& uris);
  // A window's page has finished loading (main thread).
  void window_page_loaded();
  // Starts the pages of the windows still waiting to load (main thread).
  void start_hidden_loads();
  // Whether the page's hide of a window whose close button was pressed may go ahead; false when
  // it would leave nothing to come back to (the app then kept the window or ended). Main thread.
  bool hide_on_close(GtkShellWindow& closing);
  // Whether the desktop shows status-bar icons: a StatusNotifier host, or without a watcher
  // the XEmbed tray that the indicator falls back to. Main thread.
  bool status_area_shown();

  // Base URL of the media scheme on loopback ("http://127.0.0.1:<port>/<token>/"), or empty.
  const std::string& media_base() const { return media_base_; }

  // Scheme requests (gtk_scheme.cpp).
  void on_app_scheme(WebKitURISchemeRequest* request);
  void on_custom_scheme(const SchemeHandler& handler, WebKitURISchemeRequest* request);

  // Process duties (gtk_process.cpp).
  void make_folders_private();
  void watch_exit_signals();
  void unwatch_exit_signals();
  void on_exit_signal(int signo);

 private:
  void build();
  void schedule_malloc_trim();
  bool first_event();
  bool create_windows_and_setup();
  void hidden_loads_after(guint ms);
  void fail(const std::string& error);
  void register_schemes();
  void relaunch();
  // gtk_media_loopback.cpp
  void start_media_loopback();

  Builder builder_;
  config::AppContext ctx_;
  ShellCore core_;
  std::unique_ptr<TaskPool> pool_;
  std::vector<std::string> argv_;
  // The executable as it was at start: after an update is renamed over it, /proc/self/exe
  // reads "<path> (deleted)".
  std::string exe_path_;
  std::thread::id main_thread_;
  GObj<GtkApplication> gapp_;
  GObj<WebKitWebContext> web_context_;
  plugins::WindowState* window_state_ = nullptr;
  mutable std::mutex windows_mu_;
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  bool started_ = false;
  bool failed_ = false;
  static constexpr guint kHiddenLoadsAtLatestMs = 4000;
  static constexpr guint kHiddenLoadsAfterVisibleMs = 1200;
  bool hidden_loads_started_ = false;
  bool visible_loaded_ = false;
  guint hidden_loads_timer_ = 0;
  int exit_code_ = 0;
  std::atomic<bool> restart_{false};
  std::string media_base_;
  MediaLoopback* loopback_ = nullptr;
  std::vector<guint> signal_watches_;
  bool told_kept_on_close_ = false;
};

template <typename F>
void guarded(const char* where, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    g_printerr("velmora: %s: %s\n", where, e.what());
  } catch (...) {
    g_printerr("velmora: %s: unknown failure\n", where);
  }
}

}  // namespace velmora::shell::gtk
