/*
 * Answers the page's questions about capture permission and screen sharing, and switches capture
 * on window by window during set-up. The commands and setup_capture work on the same
 * capture_state(app), whose switches may be absent: a command that needs them then answers with an
 * error, while setup_capture returns without doing anything. Only the permission request leaves
 * its handler unanswered and replies later, from a blocking task.
 */
#include "calls/commands.h"

#include "calls/gate.h"
#include "calls/mediaperm.h"
#include "calls/screencap.h"
#include "calls/state.h"

namespace velmora::calls {

using app::CommandCtx;
using shell::Reply;

void register_calls_commands(app::Dispatcher& d) {
  d.add_sync("media_authorization_status", [](CommandCtx& c) {
    return Reply::json(authorization_status(capture_state(c.app).services.permission.get(), c.args.text("target")));
  });

  d.add_async("request_media_access", [](CommandCtx& c, shell::Responder respond, std::stop_token) {
    std::string target = c.args.text("target");
    // The task gets its own counted reference, so the permission service outlives a prompt that
    // may stay open for minutes.
    auto perm = capture_state(c.app).services.permission;
    // Waiting for the user must not hold a worker of the task pool.
    c.app.task_pool().spawn_blocking([perm, target, respond](std::stop_token stop) {
      // Both paths respond, so a request that throws still gives the page an answer.
      try {
        respond(Reply::json(request_access(perm.get(), target, kPromptLimit, stop)));
      } catch (const std::exception& e) {
        respond(Reply::error(e.what()));
      }
    });
  });

  d.add_sync("screen_share_ready", [](CommandCtx& c) { return Reply::json(capture_state(c.app).sender_ready.load()); });

  d.add_sync("screen_share_setup", [](CommandCtx& c) {
    auto& st = capture_state(c.app);
    if (!st.services.switches) return Reply::error("yakalama anahtarlar\u0131 yok");
    return Reply::json(setup(c.app, st));
  });

  d.add_sync("screen_feature_dump", [](CommandCtx& c) {
    auto& st = capture_state(c.app);
    if (!st.services.switches) return Reply::error("yakalama anahtarlar\u0131 yok");
    auto r = feature_dump(c.app, st);
    // Index 0 holds the dump and index 1 the error text; std::get with the wrong index would
    // throw.
    if (r.index() == 1) return Reply::error(std::get<1>(r));
    return Reply::json(std::get<0>(r));
  });

  d.add_sync("screen_capture_decision", [](CommandCtx& c) {
    std::int64_t v = c.args.integer("decision");
    // 3 or -1 is refused before the assignment, so the previous decision stays in place.
    if (v < 0 || v > 2) return Reply::error("ge\u00e7ersiz karar: " + std::to_string(v));
    capture_state(c.app).decision = v;
    return Reply::null();
  });
}

void setup_capture(shell::App& app, const LogLine& log) {
  auto& st = capture_state(app);
  if (!st.services.switches) return;
  auto& sw = *st.services.switches;
  // Before anything else: pages of windows that never capture keep the devices out of reach.
  for (shell::Window* w : app.windows())
    if (window_captures(w->label())) sw.enable_media_stream({w->native_webview(), w->label()});
  if (st.mock_devices) enable_mock_capture(app, sw, log);
  setup_call_video_switches(app, sw, log);
  log(false, "[screencap] " + setup(app, st));
  // Every other window gets its gate too, so none answers by the engine's defaults.
  for (shell::Window* w : app.windows()) {
    bool added = false;
    sw.install_gate({w->native_webview(), w->label()}, gate_for(st, w->label()), added);
  }
}

}  // namespace velmora::calls
