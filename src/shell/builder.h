// How the product assembles an application for a shell backend: plugins in their order, the
// managed states, custom URL schemes, the invoke handler, the set-up step and the run-event
// callback. A backend's run() takes the builder and the application context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/picture_streams.h"

namespace velmora::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The part between "plugin:" and "|" of the plugin's commands.
  virtual std::string name() const = 0;
  virtual void init(App&) {}
  // Handles plugin:<name>|<cmd>; returns false when cmd is not one of its commands.
  virtual bool invoke(App& app, const std::string& cmd, const Invocation& inv, Responder& respond) = 0;
  // Script run at document start in every page (before the page's own scripts).
  virtual std::string init_script() const { return {}; }
  // Run events after the product's callback has seen them.
  virtual void on_run_event(App&, RunEvent) {}
  // Opened URLs (deep links) handed to the application by the OS or a second launch.
  virtual void on_open_urls(App&, const std::vector<std::string>&) {}
};

struct SchemeRequest {
  std::string method;
  std::string uri;
  Headers headers;
  Bytes body;
  std::string window;
};

struct SchemeResponse {
  int status = 200;
  // Empty: no Content-Type at all.
  std::string mime = "application/octet-stream";
  Headers headers;
  // Header lines sent in this order (before headers) where the order matters to the handler.
  std::vector<std::pair<std::string, std::string>> header_lines;
  Bytes body;
};

// Called on the main thread; answers through done exactly once, from any thread.
using SchemeHandler = std::function<void(App&, SchemeRequest, std::function<void(SchemeResponse)> done)>;

// The set-up step: returns an error text to stop start-up.
using SetupFn = std::function<std::optional<std::string>(App&)>;
using RunEventFn = std::function<void(App&, RunEvent)>;
using StatesFn = std::function<void(App&)>;
// A window's page is gone (it reloaded or navigated, its web process ended, or the window was
// destroyed): what that page made must go with it. Main thread.
using PageResetFn = std::function<void(App&, const std::string& label)>;

// A command-line switch of the product: the backend's option parser accepts it and lists it in
// --help; the product reads it from argv itself.
struct Switch {
  std::string name;  // without the leading "--"
  std::string help;
};

struct Builder {
  std::vector<std::unique_ptr<Plugin>> plugins;
  StatesFn register_states;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  std::function<bool(App&, const Invocation&, Responder)> invoke;
  SetupFn setup;
  RunEventFn on_run_event;
  PageResetFn on_page_reset;
  std::vector<Switch> switches;
  // Picture streams a module fills (the call engine's video) for the backend to serve, if any.
  std::shared_ptr<PictureStreams> picture_streams;
};

}  // namespace velmora::shell
