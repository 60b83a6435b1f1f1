// Backend-independent part of the shell: routing of command-channel calls (plugin: commands
// through the grant table, the rest to the product's invoke handler), the built-in plugins, the
// page bootstrap script and event delivery scripts. Each backend owns one ShellCore.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"

namespace velmora::shell {

class ShellCore {
 public:
  ShellCore(App& app, Builder& builder);

  // Entry of the command channel. local: the calling page shows the app origin.
  void handle(const Invocation& inv, bool local, Responder respond);

  // Script injected at document start into the page of a window.
  std::string init_script(const std::string& label) const;
  // Script that delivers one event into a page.
  static std::string deliver_script(std::string_view event, const Json& payload, const std::string& source);

  Builder& builder() { return builder_; }
  Plugin* plugin(const std::string& name);
  void init_plugins();
  void run_event(RunEvent ev);
  void open_urls(const std::vector<std::string>& urls);
  // The backends' report that the page of a window is gone (see PageResetFn).
  void page_reset(const std::string& label);

 private:
  void handle_builtin(const std::string& plugin, const std::string& cmd, const Invocation& inv,
                      const std::vector<std::uint64_t>& scopes, Responder respond);
  App& app_;
  Builder& builder_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// Answer for a command the channel does not know.
std::string not_found_text(const std::string& name);

}  // namespace velmora::shell
