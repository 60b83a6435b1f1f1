// In-memory backend for tests: windows are records, events are logged per window, the main loop
// is stepped by the test (pump), and command calls are made as a page would make them.
#pragma once

#include <cstdint>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/core.h"
#include "shell/task_pool.h"

namespace velmora::shell::headless {

struct LoggedEvent {
  std::string event;
  Json payload;
  std::string source;
};

class HeadlessApp;

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, const config::WindowConfig& cfg);
  const std::string& label() const override { return label_; }
  std::string title() const override { return title_; }
  void show() override { visible_ = true; }
  void hide() override {
    visible_ = false;
    focused_ = false;
  }
  bool is_visible() const override { return visible_; }
  void set_focus() override;
  bool is_focused() const override { return focused_; }
  void minimize() override { minimized_ = true; }
  void unminimize() override { minimized_ = false; }
  bool is_minimized() const override { return minimized_; }
  void toggle_maximize() override { maximized_ = !maximized_; }
  bool is_maximized() const override { return maximized_; }
  void center() override {}
  void start_dragging() override {}
  void set_title(const std::string& t) override { title_ = t; }
  void set_always_on_top(bool on) override { on_top_ = on; }
  void set_position(int x, int y) override { pos_ = {x, y}; }
  void set_size(int w, int h) override { size_ = {w, h}; }
  std::pair<int, int> outer_position() const override { return pos_; }
  std::pair<int, int> outer_size() const override { return size_; }
  std::pair<int, int> inner_size() const override { return size_; }
  double scale_factor() const override { return 1.0; }
  std::optional<Monitor> current_monitor() const override { return monitor_; }
  void set_badge_count(std::optional<std::int64_t> count) override { badge_ = count; }
  // Test hooks: the monitor the window reports, the last badge it was given.
  void set_monitor(std::optional<Monitor> m) { monitor_ = std::move(m); }
  std::optional<std::int64_t> badge() const { return badge_; }
  // Both end the window's page, as the GTK backend reports them.
  void close() override;
  void reload() override;
  void request_attention() override { ++attention_requests_; }
  std::string url() const override { return url_; }
  void* native_webview() const override { return nullptr; }
  void eval(const std::string& script) override;
  void deliver(std::string_view event, const Json& payload, const std::string& source) override;

  // Test views of the record.
  std::vector<LoggedEvent> events() const;
  std::vector<LoggedEvent> events_named(std::string_view name) const;
  void clear_events();
  std::vector<std::string> scripts() const;
  bool closed() const { return closed_; }
  int reloads() const { return reloads_; }
  int attention_requests() const { return attention_requests_; }
  bool always_on_top() const { return on_top_; }
  void set_url(std::string u) { url_ = std::move(u); }
  void drop_focus() { focused_ = false; }

 private:
  HeadlessApp& app_;
  std::string label_, title_, url_ = "velmora-app://localhost/index.html";
  bool visible_ = false, focused_ = false, minimized_ = false, maximized_ = false, closed_ = false, on_top_ = false;
  std::pair<int, int> pos_{0, 0}, size_{800, 600};
  std::optional<Monitor> monitor_ = Monitor{"headless", 0, 0, 1920, 1080, 1.0};
  std::optional<std::int64_t> badge_;
  int reloads_ = 0, attention_requests_ = 0;
  mutable std::mutex mu_;
  std::vector<LoggedEvent> events_;
  std::vector<std::string> scripts_;
};

class HeadlessApp : public App {
 public:
  // root: a temporary folder holding data/, cache/, home/ and Downloads/.
  HeadlessApp(Builder builder, config::AppContext ctx, std::string root);
  ~HeadlessApp() override;

  // What a backend's run does up to the loop: states, plugins, windows, set-up step, Ready.
  std::optional<std::string> start();

  // A page's command call; pumps the main loop until the answer arrives (or the time-out).
  Reply invoke(const std::string& label, Invocation inv, bool local = true,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  Reply invoke(const std::string& label, const std::string& command, Json args = Json::object());
  // A request of a custom scheme as the web view makes it: the handler is called on this (main)
  // thread and the main loop pumped until it answers; status 0 when no answer came in time.
  SchemeResponse scheme_request(const std::string& scheme, SchemeRequest req,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Starts one without waiting (many at once); done runs on whichever thread answers.
  bool start_scheme_request(const std::string& scheme, SchemeRequest req, std::function<void(SchemeResponse)> done);
  // Runs what was posted to the main thread; returns how many tasks ran.
  int pump();
  void run_event(RunEvent ev) { core_.run_event(ev); }
  void open_urls(const std::vector<std::string>& urls) { core_.open_urls(urls); }

  HeadlessWindow* headless_window(std::string_view label);
  std::optional<int> exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }
  std::vector<std::string> opened_uris() const;
  ShellCore& core() { return core_; }
  void focus_changed(HeadlessWindow* w);

  // App
  const config::AppContext& context() const override { return ctx_; }
  TaskPool& task_pool() override { return *pool_; }
  Window* window(std::string_view label) override { return headless_window(label); }
  std::vector<Window*> windows() override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void exit(int code) override { exit_code_ = code; }
  void request_restart() override { restart_ = true; }
  bool open_uri(const std::string& uri) override;
  std::string data_dir() const override { return root_ + "/data"; }
  std::string cache_dir() const override { return root_ + "/cache"; }
  std::string downloads_dir() const override { return root_ + "/Downloads"; }
  std::string home_dir() const override { return root_ + "/home"; }
  std::string config_dir() const override { return root_ + "/home/.config"; }

 private:
  Builder builder_;
  config::AppContext ctx_;
  std::string root_;
  ShellCore core_;
  std::unique_ptr<TaskPool> pool_;
  std::vector<std::unique_ptr<HeadlessWindow>> windows_;
  std::thread::id main_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  mutable std::mutex uri_mu_;
  std::vector<std::string> uris_;
};

}  // namespace velmora::shell::headless
