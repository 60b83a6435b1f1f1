/*
 * Assembles the application for the shell: its plugins, shared state, command dispatch and
 * start-up steps. make_builder mostly stores callbacks in the Builder instead of doing the work
 * itself, and these receive the App when they are called. The state callback puts the shared
 * objects into the App with manage(), taking services from BuildOptions or from fallbacks.
 * Commands go through one Dispatcher, which the invoke callback keeps alive. setup() runs the
 * start-up steps in order and returns an error text only when the tray icon can't be created.
 */
#include "app/builder.h"

#include <cstdio>

#include "app/deep_links.h"
#include "app/tray.h"
#include "app/updater.h"
#include "app/watchdog.h"
#include "app/windows.h"
#include "calls/commands.h"
#include "calls/state.h"
#include "desktop/autostart.h"
#include "desktop/notifications.h"
#include "desktop/screen_lock.h"
#include "desktop/services.h"
#include "media/commands.h"
#include "media/downloads.h"
#include "media/streams.h"
#include "msgdb/msgdb.h"
#include "net/bridge.h"
#include "net/host_pins.h"
#include "shell/plugins/plugins.h"
#include "storage/secrets.h"

namespace velmora::app {

shell::Builder make_builder(BuildOptions opts) {
  shell::Builder b;
  // Plugins in the order the shell initialises them.
  b.plugins.push_back(std::make_unique<shell::plugins::Opener>(true));
  auto notification = std::make_unique<shell::plugins::Table>("notification");
  desktop::install_notification_plugin(*notification);
  b.plugins.push_back(std::move(notification));
  auto autostart = std::make_unique<shell::plugins::Table>(
      "autostart", shell::Json{{"launcher", "LaunchAgent"}, {"args", shell::Json::array()}});
  desktop::install_autostart_plugin(*autostart);
  b.plugins.push_back(std::move(autostart));
  auto updater_plugin = std::make_unique<shell::plugins::Table>("updater");
  // A factory given in the options replaces the default, which builds the updater from the app's
  // configuration and the executable path found below.
  auto make_updater = opts.updater_factory;
  if (!make_updater) {
    // Resolved now: once an update is renamed over the file, /proc/self/exe names a deleted one.
    std::string exe = updater::running_executable();
    make_updater = [exe](shell::App& app) { return updater::updater_from_config(app, exe); };
  }
  updater::install_updater_plugin(*updater_plugin, std::move(make_updater));
  b.plugins.push_back(std::move(updater_plugin));
  b.plugins.push_back(std::make_unique<shell::plugins::Process>());
  auto deep_link = std::make_unique<shell::plugins::Table>("deep-link");
  install_deep_link_plugin(*deep_link);
  b.plugins.push_back(std::move(deep_link));
  // Lists every label of the window table except "main".
  b.plugins.push_back(std::make_unique<shell::plugins::WindowState>(
      std::vector<std::string>{"login", "settings", "call-compact", "call-video", "call-toast"}));

  // Copied into locals so that the callback below can capture them by value and doesn't refer to
  // opts, which is gone once make_builder returns.
  auto store = opts.secret_store;
  auto factory = opts.secret_store_factory;
  auto desktop_given = opts.desktop;
  auto desktop_factory = opts.desktop_factory;
  auto capture = opts.capture;
  auto capture_factory = opts.capture_factory;
  bool mock_capture = opts.mock_capture_devices;
  b.register_states = [store, factory, desktop_given, desktop_factory, capture, capture_factory,
                       mock_capture](shell::App& app) {
    app.manage(std::make_shared<msgdb::MsgDb>());
    app.manage(std::make_shared<net::ApiInflight>());
    app.manage(std::make_shared<media::Downloads>());
    app.manage(std::make_shared<media::MediaStreams>());
    app.manage(std::make_shared<media::MediaStats>());
    auto blocks = std::make_shared<media::MediaBlocks>();
    // The hook captures only blocks->life, not blocks itself.
    app.task_pool().on_shutdown([life = blocks->life] { life->kill(); });
    app.manage(blocks);
    // A store that was passed in wins over the factory. If there is neither, or the factory
    // returns null, the memory store steps in, so Secrets is always built with a store.
    std::shared_ptr<platform::SecretStore> s = store;
    if (!s && factory) s = factory(app.context());
    if (!s) s = std::make_shared<platform::MemorySecretStore>();
    app.manage(std::make_shared<storage::Secrets>(storage::Secrets{s}));
    // Same precedence as for the secrets, but without a fallback object: with neither option set,
    // the default-constructed Desktop is used. The capture services below follow the same pattern.
    platform::Desktop d;
    if (desktop_given)
      d = *desktop_given;
    else if (desktop_factory)
      d = desktop_factory(app.context());
    app.manage(std::make_shared<desktop::DesktopState>(desktop::DesktopState{d}));
    auto cs = std::make_shared<calls::CaptureState>();
    if (capture)
      cs->services = *capture;
    else if (capture_factory)
      cs->services = capture_factory();
    cs->mock_devices = mock_capture;
    app.manage(cs);
  };
  b.switches.push_back(calls::mock_capture_switch());

  media::register_media_scheme(b);

  auto dispatcher = std::make_shared<Dispatcher>();
  register_commands(*dispatcher);
  // Runs after the built-in commands are registered but before invoke and on_run_event are
  // assigned, so a value the hook gives to either of those is overwritten.
  if (opts.add_modules) opts.add_modules(b, *dispatcher);
  b.invoke = [dispatcher](shell::App& app, const shell::Invocation& inv, shell::Responder respond) {
    return dispatcher->dispatch(app, inv, std::move(respond));
  };
  bool watchdog_on = opts.start_watchdog;
  // With run_setup off, b.setup isn't assigned here and none of the steps in setup() are attached.
  if (opts.run_setup) b.setup = [watchdog_on](shell::App& app) { return setup(app, watchdog_on); };
  b.on_run_event = [](shell::App& app, shell::RunEvent ev) {
    if (ev == shell::RunEvent::Reopen) bring_to_front(app);
  };
  return b;
}

std::optional<std::string> setup(shell::App& app, bool start_watchdog) {
  // The status-bar icon is the one step whose failure stops start-up; every other step handles
  // or logs its own failure.
  net::load_pins(app);
  // Returning here skips everything below: autostart, notification activation, screen lock,
  // watchdog and capture. Only the pins are loaded by then.
  if (auto err = create_tray(app)) return err;
  desktop::reconcile_autostart(app);
  // A failure is only logged, and start-up carries on with the next step.
  if (auto err = desktop::setup_activation(app))
    std::fprintf(stderr, "[notif] aktivasyon k\u00f6pr\u00fcs\u00fc kurulamad\u0131: %s\n", err->c_str());
  desktop::setup_screen_lock(app);
  if (start_watchdog) app::start_watchdog(app);
  calls::setup_capture(app);
  return std::nullopt;
}

}  // namespace velmora::app
