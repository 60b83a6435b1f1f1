// The shell plugins the product registers: URL opener, process control, window-state
// persistence, and the named slots of the plugins whose commands their own modules supply.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/builder.h"

namespace velmora::shell::plugins {

// plugin:opener|open_url (its scope check is the shell core's) and the page's link interception.
class Opener : public Plugin {
 public:
  explicit Opener(bool intercept_links = true) : intercept_(intercept_links) {}
  std::string name() const override { return "opener"; }
  bool invoke(App& app, const std::string& cmd, const Invocation& inv, Responder& respond) override;
  std::string init_script() const override;
  // reveal_item_in_dir is answered by the product (it knows the allowed folders).
  std::function<void(App&, const Invocation&, Responder&)> reveal;

 private:
  bool intercept_;
};

// plugin:process|restart (exit is not granted to any window).
class Process : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool invoke(App& app, const std::string& cmd, const Invocation& inv, Responder& respond) override;
};

// A plugin whose commands are supplied as a table by the product module that owns them.
class Table : public Plugin {
 public:
  using Handler = std::function<void(App&, const Invocation&, Responder&)>;
  Table(std::string name, Json config = nullptr) : name_(std::move(name)), config_(std::move(config)) {}
  std::string name() const override { return name_; }
  const Json& config() const { return config_; }
  void add(std::string cmd, Handler h) { handlers_[std::move(cmd)] = std::move(h); }
  bool invoke(App& app, const std::string& cmd, const Invocation& inv, Responder& respond) override;
  void on_open_urls(App& app, const std::vector<std::string>& urls) override {
    if (open_urls) open_urls(app, urls);
  }
  void on_run_event(App& app, RunEvent ev) override {
    if (run_event) run_event(app, ev);
  }
  std::function<void(App&, const std::vector<std::string>&)> open_urls;
  std::function<void(App&, RunEvent)> run_event;

 private:
  std::string name_;
  Json config_;
  std::map<std::string, Handler> handlers_;
};

// Position and size of the windows not on the denylist, kept in a file of the data directory.
struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
};

class WindowState : public Plugin {
 public:
  explicit WindowState(std::vector<std::string> denylist) : denylist_(std::move(denylist)) {}
  std::string name() const override { return "window-state"; }
  bool invoke(App&, const std::string&, const Invocation&, Responder&) override { return false; }
  void on_run_event(App& app, RunEvent ev) override;

  bool tracked(const std::string& label) const;
  static std::string file_path(const App& app);
  // Frame saved for a label, if any.
  std::optional<WindowFrame> saved(const App& app, const std::string& label) const;
  // Records a window's frame (called by the backend on move/resize) and writes the file.
  void record(const App& app, const std::string& label, const WindowFrame& frame);
  const std::vector<std::string>& denylist() const { return denylist_; }

 private:
  void write(const App& app) const;
  std::vector<std::string> denylist_;
  mutable std::mutex mu_;
  mutable std::map<std::string, WindowFrame> frames_;
  mutable bool loaded_ = false;
  void load(const App& app) const;
};

}  // namespace velmora::shell::plugins
