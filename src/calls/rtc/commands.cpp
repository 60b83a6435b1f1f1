// The engine's commands in the dispatcher: each reads its arguments on the task pool and runs on
// the library's signaling thread (README.md lists them with their arguments and answers).
#include <vector>

#include "calls/rtc/engine.h"
#include "calls/rtc/peer.h"

namespace velmora::calls::rtc {

namespace {

using Body = std::function<void(Session&, const Owner&, const Json&, AnswerPtr)>;

// The three adapters give methods of different shapes the one signature of Body, so a single table
// can hold them. This one calls the Session directly, with no look-up of a peer or track
// beforehand.
Body on_session(void (Session::*fn)(const Owner&, const Json&, AnswerPtr)) {
  return [fn](Session& s, const Owner& who, const Json& args, AnswerPtr a) { (s.*fn)(who, args, std::move(a)); };
}

Body on_peer(void (Peer::*fn)(const Json&, AnswerPtr)) {
  // The peer is looked up when the body runs, not when the command arrives, so a call queued
  // behind rtc_pc_close meets the state that the close left.
  return [fn](Session& s, const Owner& who, const Json& args, AnswerPtr a) {
    (s.peer(who, args).*fn)(args, std::move(a));
  };
}

// For Session methods that work on one track: the entry is resolved from the owner and the
// arguments first and passed in, so these methods need no look-up of their own.
Body on_track(void (Session::*fn)(TrackEntry&, const Json&, AnswerPtr)) {
  return [fn](Session& s, const Owner& who, const Json& args, AnswerPtr a) {
    (s.*fn)(s.track(who, args), args, std::move(a));
  };
}

// One row of the table. A key missing from keys never reaches the body, so a method that starts to
// read another argument needs it added to its row too.
struct Command {
  const char* name;
  std::vector<const char*> keys;
  Body body;
};

// The arguments a command reads; a missing one stays absent and the body's own check answers
// with the TypeError the page expects (the reader's texts are not DOMException records).
Json read_args(const app::Args& args, const std::vector<const char*>& keys) {
  // For rtc_pc_create_offer sent with only pc, the result holds pc and no iceRestart. A command
  // without keys gets an empty object, not null.
  Json out = Json::object();
  for (const char* k : keys) {
    try {
      // The right side is evaluated before out[k] creates the key, so a throw leaves the key
      // absent rather than null. Only ArgError is swallowed; other exceptions pass on.
      out[k] = args.value(k);
    } catch (const app::ArgError&) {
    }
  }
  return out;
}

}  // namespace

void register_rtc_commands(app::Dispatcher& d) {
  const Command commands[] = {
      {"rtc_capabilities", {"kind"}, on_session(&Session::capabilities)},
      {"rtc_pc_create", {"config"}, on_session(&Session::pc_create)},
      {"rtc_pc_close", {"pc"}, on_session(&Session::pc_close)},
      {"rtc_pc_set_configuration", {"pc", "config"}, on_peer(&Peer::set_configuration)},
      {"rtc_pc_add_transceiver", {"pc", "track", "kind", "direction", "streams"}, on_peer(&Peer::add_transceiver)},
      {"rtc_pc_create_offer", {"pc", "iceRestart"}, on_peer(&Peer::create_offer)},
      {"rtc_pc_create_answer", {"pc"}, on_peer(&Peer::create_answer)},
      {"rtc_pc_set_local_description", {"pc", "description"}, on_peer(&Peer::set_local_description)},
      {"rtc_pc_set_remote_description", {"pc", "description"}, on_peer(&Peer::set_remote_description)},
      {"rtc_pc_add_ice_candidate", {"pc", "candidate"}, on_peer(&Peer::add_ice_candidate)},
      {"rtc_pc_restart_ice", {"pc"}, on_peer(&Peer::restart_ice)},
      {"rtc_pc_get_stats", {"pc"}, on_peer(&Peer::get_stats)},
      {"rtc_transceiver_set_direction", {"pc", "transceiver", "direction"}, on_peer(&Peer::set_direction)},
      {"rtc_transceiver_set_codec_preferences", {"pc", "transceiver", "codecs"}, on_peer(&Peer::set_codec_preferences)},
      {"rtc_sender_replace_track", {"pc", "transceiver", "track"}, on_peer(&Peer::replace_track)},
      {"rtc_sender_set_parameters", {"pc", "transceiver", "parameters"}, on_peer(&Peer::set_parameters)},
      {"rtc_sender_set_streams", {"pc", "transceiver", "streams"}, on_peer(&Peer::set_streams)},
      {"rtc_get_user_media", {"audio", "video"}, on_session(&Session::get_user_media)},
      {"rtc_display_sources", {}, on_session(&Session::display_sources)},
      {"rtc_get_display_media", {"source", "video"}, on_session(&Session::get_display_media)},
      {"rtc_enumerate_devices", {}, on_session(&Session::enumerate_devices)},
      {"rtc_set_output_device", {"deviceId"}, on_session(&Session::set_output_device)},
      {"rtc_track_set_enabled", {"track", "enabled"}, on_track(&Session::track_set_enabled)},
      {"rtc_track_stop", {"track"}, on_track(&Session::track_stop)},
      {"rtc_track_apply_constraints", {"track", "constraints"}, on_track(&Session::track_apply_constraints)},
      {"rtc_track_set_content_hint", {"track", "hint"}, on_track(&Session::track_set_content_hint)},
      {"rtc_track_audio_samples", {"track"}, on_track(&Session::track_audio_samples)},
      {"rtc_track_set_view_size", {"track", "width", "height"}, on_track(&Session::track_set_view_size)},
  };
  for (const auto& c : commands) {
    // The table goes away when this function returns, so each handler keeps its own copies of the
    // keys and the body.
    d.add_async(c.name, [keys = c.keys, body = c.body](app::CommandCtx& ctx, shell::Responder respond,
                                                       std::stop_token) {
      // The arguments are read before the hand-over, so the work given to the engine carries them
      // by value and does not refer to ctx.
      Json args = read_args(ctx.args, keys);
      // body is copied rather than moved, because the handler stays registered and needs it again
      // for the next call.
      ctx.app.state<Engine>().run(ctx.args.window(), std::move(respond),
                                  [body, args](Session& s, const Owner& who, AnswerPtr a) { body(s, who, args, a); });
    });
  }
}

}  // namespace velmora::calls::rtc
