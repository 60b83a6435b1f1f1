// What the product may use of the desktop shell: the application handle, windows by label,
// events, the command channel's invocation and reply, directories, exit and main-thread posting.
// Backends (gtk, headless, later macOS) implement App and Window; nothing above src/shell sees
// a toolkit type.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/task_pool.h"

namespace velmora::config {
struct AppContext;
}

namespace velmora::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Header names compared case-insensitively; stored lower-cased.
class Headers {
 public:
  void set(std::string name, std::string value);
  std::optional<std::string> get(std::string_view name) const;
  const std::map<std::string, std::string>& all() const { return map_; }

 private:
  std::map<std::string, std::string> map_;
};

// One answer of a command: a JSON value, raw bytes, or an error text.
class Reply {
 public:
  static Reply json(Json value) { return Reply(Kind::Json, std::move(value), {}, {}); }
  static Reply null() { return json(nullptr); }
  static Reply bytes(Bytes data) { return Reply(Kind::Bytes, nullptr, std::move(data), {}); }
  static Reply error(std::string text) { return Reply(Kind::Error, nullptr, {}, std::move(text)); }

  bool is_error() const { return kind_ == Kind::Error; }
  bool is_bytes() const { return kind_ == Kind::Bytes; }
  bool is_json() const { return kind_ == Kind::Json; }
  const Json& value() const { return value_; }
  const Bytes& data() const { return bytes_; }
  const std::string& error_text() const { return error_; }

 private:
  enum class Kind { Json, Bytes, Error };
  Reply(Kind k, Json v, Bytes b, std::string e)
      : kind_(k), value_(std::move(v)), bytes_(std::move(b)), error_(std::move(e)) {}
  Kind kind_;
  Json value_;
  Bytes bytes_;
  std::string error_;
};

// Exactly one reply is sent through a responder; it may be called from any thread.
using Responder = std::function<void(Reply)>;

// A command call as the shell receives it from a page.
struct Invocation {
  std::string command;
  // Either JSON arguments (an object, possibly empty) or a raw body.
  std::variant<Json, Bytes> payload = Json::object();
  Headers headers;
  std::string window;  // label of the calling window
};

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::string title() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_focus() = 0;
  virtual bool is_focused() const = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual bool is_minimized() const = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void center() = 0;
  virtual void start_dragging() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_position(int x, int y) = 0;
  virtual void set_size(int width, int height) = 0;
  virtual std::pair<int, int> outer_position() const = 0;
  virtual std::pair<int, int> outer_size() const = 0;
  virtual std::pair<int, int> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  // Asks the window to close for good (the page decided so); the window is destroyed.
  virtual void close() = 0;
  virtual void reload() = 0;
  virtual void request_attention() = 0;
  // URL the web view shows now.
  virtual std::string url() const = 0;
  // The toolkit's web view object (WebKitWebView* on gtk, nullptr headless).
  virtual void* native_webview() const = 0;
  // Runs script in the page; errors are ignored.
  virtual void eval(const std::string& script) = 0;
  // Delivers one event into the page (source: label of the emitting window, empty for native).
  virtual void deliver(std::string_view event, const Json& payload, const std::string& source) = 0;
};

// Receives an invocation; returns false when the name is not one of its commands.
using InvokeHandler = std::function<bool(const Invocation&, Responder)>;
// A run event of the event loop.
enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

class App {
 public:
  virtual ~App() = default;

  virtual const config::AppContext& context() const = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;

  // Events into pages: to every window, or to one label. Callable from any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  // The asynchronous runtime (async commands, scheme tasks) and its blocking pool.
  virtual TaskPool& task_pool() = 0;

  // Runs fn on the main thread (the one posting primitive).
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  virtual void request_restart() = 0;
  // Opens a URL in the system's default handler.
  virtual bool open_uri(const std::string& uri) = 0;

  // Per-application directories (created on first use by callers that write).
  virtual std::string data_dir() const = 0;
  virtual std::string cache_dir() const = 0;
  virtual std::string downloads_dir() const = 0;
  virtual std::string home_dir() const = 0;
  // The user's configuration folder (XDG_CONFIG_HOME or ~/.config on Linux).
  virtual std::string config_dir() const = 0;

  // Typed managed states registered at start-up (see app/builder.cpp).
  template <typename T>
  T& state() {
    auto it = states_.find(typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <typename T>
  void manage(std::shared_ptr<T> s) {
    states_.emplace(typeid(T).name(), std::move(s));
  }

 private:
  std::map<std::string, std::shared_ptr<void>> states_;
};

}  // namespace velmora::shell
