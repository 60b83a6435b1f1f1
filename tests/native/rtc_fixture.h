// The call engine's tests: a headless application with the engine on the test audio device, and
// the steps of a call between two of its windows taken through the commands, as pages take them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "calls/rtc/engine.h"
#include "calls/rtc/test_audio.h"
#include "support/test_app.h"

namespace velmora::test {

using shell::Json;
using namespace std::chrono_literals;

inline app::BuildOptions rtc_options(std::chrono::milliseconds idle_release) {
  app::BuildOptions o;
  o.add_modules = [idle_release](shell::Builder& b, app::Dispatcher& d) {
    calls::rtc::EngineOptions e;
    e.make_audio = calls::rtc::make_test_audio;
    e.idle_release = idle_release;
    calls::rtc::install_engine(b, d, std::move(e));
  };
  return o;
}

struct RtcApp {
  explicit RtcApp(std::chrono::milliseconds idle_release = 30s) : t(rtc_options(idle_release)) {}
  // An engine of the test's own making (its add_modules).
  explicit RtcApp(app::BuildOptions opts) : t(std::move(opts)) {}

  shell::Reply call(const std::string& label, const std::string& cmd, Json args = Json::object()) {
    return t.call(cmd, std::move(args), label);
  }
  // The answer of a command that must succeed.
  Json ok(const std::string& label, const std::string& cmd, Json args = Json::object()) {
    shell::Reply r = call(label, cmd, std::move(args));
    if (r.is_error()) ADD_FAILURE() << cmd << " from " << label << " failed: " << r.error_text();
    return r.is_error() ? Json() : r.value();
  }
  // The error record of a command that must fail.
  Json fail(const std::string& label, const std::string& cmd, Json args = Json::object()) {
    shell::Reply r = call(label, cmd, std::move(args));
    if (!r.is_error()) {
      ADD_FAILURE() << cmd << " from " << label << " answered " << r.value().dump();
      return Json::object();
    }
    Json e = Json::parse(r.error_text(), nullptr, false);
    if (!e.is_object() || !e.contains("name")) ADD_FAILURE() << "not an error record: " << r.error_text();
    return e;
  }
  std::vector<shell::headless::LoggedEvent> events(const std::string& label, const std::string& name) {
    return t.app->headless_window(label)->events_named(name);
  }
  // Pumps the main loop until done() holds; false when the time ran out.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      t.app->pump();
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  calls::rtc::Engine& engine() { return t.app->state<calls::rtc::Engine>(); }

  TestApp t;
};

// One end of a call: its application and window, peer connection, microphone track and the
// remote track it gets.
struct Side {
  RtcApp& r;
  std::string label;
  std::string pc, mic, remote;
  std::size_t relayed = 0;  // rtc:pc events of this side already looked at for candidates

  Json ok(const std::string& cmd, Json args = Json::object()) { return r.ok(label, cmd, std::move(args)); }
  Json fail(const std::string& cmd, Json args = Json::object()) { return r.fail(label, cmd, std::move(args)); }
  Json samples(const std::string& track) { return ok("rtc_track_audio_samples", {{"track", track}}); }
};

inline Json pc_config() {
  return {{"iceServers", Json::array()}, {"bundlePolicy", "max-bundle"}, {"rtcpMuxPolicy", "require"}};
}

// The newest state the window was given for its peer connection.
inline Json newest_state(const Side& s) {
  Json best;
  for (const auto& e : s.r.events(s.label, "rtc:pc"))
    if (e.payload["pc"] == s.pc && (best.is_null() || e.payload["seq"] > best["seq"])) best = e.payload["state"];
  return best;
}

inline void relay_candidates(Side& from, Side& to) {
  auto events = from.r.events(from.label, "rtc:pc");
  for (; from.relayed < events.size(); ++from.relayed) {
    const Json& p = events[from.relayed].payload;
    if (p["pc"] != from.pc || p["type"] != "icecandidate" || p["candidate"].is_null()) continue;
    to.ok("rtc_pc_add_ice_candidate", {{"pc", to.pc}, {"candidate", p["candidate"]}});
  }
}

// A peer connection, and the microphone when `audio` asks for one.
inline void open_side(Side& s, const Json& audio = true) {
  if (!audio.is_null()) s.mic = s.ok("rtc_get_user_media", {{"audio", audio}})["tracks"][0]["id"];
  s.pc = s.ok("rtc_pc_create", {{"config", pc_config()}})["pc"];
}

// `a` offers its microphone; `b` answers with its own (or only receives when `b_audio` is null);
// candidates go both ways until both ends are connected.
inline bool connect(Side& a, Side& b, const Json& a_audio = true, const Json& b_audio = true) {
  open_side(a, a_audio);
  open_side(b, b_audio);
  a.ok("rtc_pc_add_transceiver", {{"pc", a.pc}, {"track", a.mic}, {"streams", {"a-stream"}}});
  Json offer = a.ok("rtc_pc_set_local_description", {{"pc", a.pc}})["state"]["localDescription"];
  Json added = b.ok("rtc_pc_set_remote_description", {{"pc", b.pc}, {"description", offer}});
  if (added["tracks"].size() != 1) return false;
  b.remote = added["tracks"][0]["track"]["id"];
  if (!b.mic.empty()) {
    std::string t = added["tracks"][0]["transceiver"];
    b.ok("rtc_sender_replace_track", {{"pc", b.pc}, {"transceiver", t}, {"track", b.mic}});
    b.ok("rtc_transceiver_set_direction", {{"pc", b.pc}, {"transceiver", t}, {"direction", "sendrecv"}});
  }
  Json answer = b.ok("rtc_pc_set_local_description", {{"pc", b.pc}})["state"]["localDescription"];
  Json back = a.ok("rtc_pc_set_remote_description", {{"pc", a.pc}, {"description", answer}});
  if (!b.mic.empty()) {
    if (back["tracks"].size() != 1) return false;
    a.remote = back["tracks"][0]["track"]["id"];
  }
  return a.r.wait(
      [&] {
        relay_candidates(a, b);
        relay_candidates(b, a);
        return newest_state(a).value("connectionState", "") == "connected" &&
               newest_state(b).value("connectionState", "") == "connected";
      },
      15s);
}

// Analyser bytes as samples in [-1, 1].
inline std::vector<double> samples_of(const Json& answer) {
  std::vector<double> out;
  for (const auto& b : answer["samples"]) out.push_back((b.get<double>() - 128) / 127);
  return out;
}

inline double rms(const std::vector<double>& s) {
  double e = 0;
  for (double v : s) e += v * v;
  return s.empty() ? 0 : std::sqrt(e / s.size());
}

// The dominant frequency of 48 kHz samples by autocorrelation over lags of 60 to 200 samples
// (240 to 800 Hz): 256 samples hold about two periods of the 440 Hz tone.
inline double frequency(const std::vector<double>& s) {
  std::size_t best = 0;
  double best_score = 0;
  for (std::size_t lag = 60; lag <= 200 && lag < s.size(); ++lag) {
    double c = 0, e = 0;
    for (std::size_t i = 0; i + lag < s.size(); ++i) {
      c += s[i] * s[i + lag];
      e += s[i] * s[i] + s[i + lag] * s[i + lag];
    }
    double score = e > 0 ? 2 * c / e : 0;
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best ? 48000.0 / best : 0;
}

}  // namespace velmora::test
