/*
 * Assembles the shell's Builder: plugins, the managed states, the command dispatcher and the
 * run-event handler. The callbacks run after make_builder has returned, so they own copies or
 * shared pointers of what they need.
 */
#include "lib/app_builder.h"

#include "blockcache.h"
#include "download.h"
#include "httpapi.h"
#include "lib/secrets.h"
#include "lib/windows.h"
#include "msgdb/msgdb.h"
#include "shell/plugins/plugins.h"

namespace velmora::lib {

shell::Builder make_builder(BuildOptions opts) {
  shell::Builder b;
  // Plugins in the order the shell initialises them.
  b.plugins.push_back(std::make_unique<shell::plugins::Opener>(true));
  b.plugins.push_back(std::make_unique<shell::plugins::Table>("notification"));
  b.plugins.push_back(std::make_unique<shell::plugins::Table>(
      "autostart", shell::Json{{"launcher", "LaunchAgent"}, {"args", shell::Json::array()}}));
  b.plugins.push_back(std::make_unique<shell::plugins::Table>("updater"));
  b.plugins.push_back(std::make_unique<shell::plugins::Process>());
  b.plugins.push_back(std::make_unique<shell::plugins::Table>("deep-link"));
  b.plugins.push_back(std::make_unique<shell::plugins::WindowState>(
      std::vector<std::string>{"login", "settings", "call-compact", "call-video", "call-toast"}));

  // Copied out because opts no longer exists when register_states runs.
  auto store = opts.secret_store;
  auto factory = opts.secret_store_factory;
  b.register_states = [store, factory](shell::App& app) {
    app.manage(std::make_shared<msgdb::MsgDb>());
    app.manage(std::make_shared<httpapi::ApiInflight>());
    app.manage(std::make_shared<download::Downloads>());
    app.manage(std::make_shared<blockcache::MediaStreams>());
    app.manage(std::make_shared<blockcache::MediaStats>());
    app.manage(std::make_shared<blockcache::MediaBlocks>());
    std::shared_ptr<platform::SecretStore> s = store;
    // A store given directly wins; the factory is asked only without one, and only now because it
    // needs the app's context. If it returns null too, the in-memory store steps in, so Secrets
    // always receives a store.
    if (!s && factory) s = factory(app.context());
    if (!s) s = std::make_shared<platform::MemorySecretStore>();
    app.manage(std::make_shared<Secrets>(Secrets{s}));
  };

  // The invoke callback shares ownership, which keeps the command table alive as long as the
  // builder's callback.
  auto dispatcher = std::make_shared<Dispatcher>();
  register_commands(*dispatcher);
  b.invoke = [dispatcher](shell::App& app, const shell::Invocation& inv, shell::Responder respond) {
    return dispatcher->dispatch(app, inv, std::move(respond));
  };
  if (opts.run_setup) b.setup = setup;
  // Only Reopen is acted on; other run events pass without effect.
  b.on_run_event = [](shell::App& app, shell::RunEvent ev) {
    if (ev == shell::RunEvent::Reopen) bring_to_front(app);
  };
  return b;
}

std::optional<std::string> setup(shell::App&) { return std::nullopt; }

}  // namespace velmora::lib
