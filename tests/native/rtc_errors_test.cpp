// What the engine answers to input a page (or a remote peer through it) gets wrong: broken
// descriptions, garbage candidates, objects of another window, impossible media requests and
// configurations. Each gets its error record, and the engine carries on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rtc_fixture.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Every line of the SDP for which keep() holds.
std::string filter_lines(const std::string& sdp, const std::function<bool(const std::string&)>& keep) {
  std::string out;
  for (std::size_t at = 0; at < sdp.size();) {
    std::size_t end = sdp.find("\r\n", at);
    // On a last line without a line end, `end` is npos and the length is huge, which substr cuts
    // to what is left. Such a line gets a line end if it is kept.
    std::string line = sdp.substr(at, end - at);
    if (keep(line)) out += line + "\r\n";
    at = end == std::string::npos ? sdp.size() : end + 2;
  }
  return out;
}

// The SDP with its first line that starts with `prefix` replaced.
std::string replace_line(std::string sdp, const std::string& prefix, const std::string& with) {
  // Searching with the line break in front matches only at the start of a line, and so never the
  // very first line. The + 2 steps over the break. The prefix has to occur in the text, as the
  // position is used unchecked.
  std::size_t at = sdp.find("\r\n" + prefix) + 2;
  // The old line's own break stays. The new text may hold breaks itself, which is how one BUNDLE
  // line becomes two.
  return sdp.replace(at, sdp.find("\r\n", at) - at, with);
}

// The search goes on behind each replacement, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would find a match for ever.
std::string every(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

bool starts(const std::string& line, const std::string& prefix) {
  // With 0 as the last allowed position, rfind can match only at the start and doesn't search the
  // rest of the line.
  return line.rfind(prefix, 0) == 0;
}

struct BadDescription {
  const char* what;
  // A function rather than a value, because the offer to damage exists only once the test has made
  // it.
  std::function<Json(const std::string& offer)> description;
  const char* error;
};

TEST(RtcErrors, BrokenDescriptionsAreRefusedAndThePeerConnectionCarriesOn) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  open_side(a);
  open_side(b, nullptr);
  a.ok("rtc_pc_add_transceiver", {{"pc", a.pc}, {"track", a.mic}, {"streams", {"s"}}});
  // The offer is created but not set as a's local description. It serves as a sound text from
  // which each case spoils one thing, and which is delivered whole at the end.
  std::string offer = a.ok("rtc_pc_create_offer", {{"pc", a.pc}})["sdp"];
  // The sdp is taken as Json, not as a string, so that a case can put a number in its place.
  auto as = [](const char* type, Json sdp) { return Json{{"type", type}, {"sdp", std::move(sdp)}}; };
  auto as_offer = [&](std::string sdp) { return as("offer", std::move(sdp)); };

  // Broadly, OperationError answers text that can't be parsed, InvalidAccessError a readable
  // description whose content is refused, and TypeError an argument of the wrong shape. The cut at
  // + 12 keeps three characters after the nine of "a=rtpmap:", so a line for payload type 111
  // would end right after the number. The strings with NUL and binary bytes are given their
  // length, as a NUL would otherwise end them.
  const std::vector<BadDescription> cases = {
      {"garbage m= line", [&](auto& o) { return as_offer(replace_line(o, "m=audio", "m=garbage")); }, "OperationError"},
      {"an m= line cut short", [&](auto& o) { return as_offer(replace_line(o, "m=audio", "m=audio x UDP")); },
       "OperationError"},
      {"cut in the middle of a line", [&](auto& o) { return as_offer(o.substr(0, o.find("a=rtpmap:") + 12)); },
       "OperationError"},
      {"a BUNDLE group naming no m= section", [&](auto& o) { return as_offer(o.substr(0, o.find("m=audio"))); },
       "InvalidAccessError"},
      {"a mid in two BUNDLE groups",
       [&](auto& o) { return as_offer(replace_line(o, "a=group:BUNDLE", "a=group:BUNDLE 0\r\na=group:BUNDLE 0")); },
       "InvalidAccessError"},
      {"no fingerprint",
       [&](auto& o) { return as_offer(filter_lines(o, [](auto& l) { return !starts(l, "a=fingerprint"); })); },
       "InvalidAccessError"},
      {"no ICE credentials",
       [&](auto& o) { return as_offer(filter_lines(o, [](auto& l) { return !starts(l, "a=ice-"); })); },
       "InvalidAccessError"},
      {"a payload type out of range",
       [&](auto& o) { return as_offer(replace_line(o, "a=rtpmap:", "a=rtpmap:4000 opus/48000/2")); }, "OperationError"},
      {"a garbage ssrc", [&](auto& o) { return as_offer(replace_line(o, "a=ssrc:", "a=ssrc:x cname:y")); },
       "OperationError"},
      {"two media with one mid", [&](auto& o) { return as_offer(o + o.substr(o.find("m=audio"))); },
       "InvalidAccessError"},
      {"NUL bytes",
       [&](auto& o) { return as_offer(std::string(o).insert(o.find("m=audio"), std::string("\0\0\0", 3))); },
       "OperationError"},
      {"binary noise", [&](auto&) { return as_offer(std::string("\x01\xff\xfe v=0\r\n", 9)); }, "OperationError"},
      {"empty", [&](auto&) { return as_offer(""); }, "OperationError"},
      {"two megabytes", [&](auto& o) { return as_offer(o + std::string(2 << 20, 'a')); }, "OperationError"},
      {"an unknown type", [&](auto& o) { return as("bogus", o); }, "TypeError"},
      {"sdp not a text", [&](auto&) { return as("offer", 42); }, "TypeError"},
      {"not an object", [&](auto& o) { return Json(o); }, "TypeError"},
      {"an answer while stable", [&](auto& o) { return as("answer", o); }, "InvalidStateError"},
  };
  // All cases go to the same peer connection, so each also checks that the one before left it
  // usable. The last one depends on this: an answer is a state error only if none of the offers
  // moved b out of "stable".
  for (const auto& c : cases) {
    Json e = b.fail("rtc_pc_set_remote_description", {{"pc", b.pc}, {"description", c.description(offer)}});
    EXPECT_EQ(e["name"], c.error) << c.what << ": " << e.dump();
    EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty()) << c.what;
  }
  // Leaving the description out is an error for the remote side only. For the local side it asks
  // the engine to make the fitting one, as the call that answers the offer below does.
  EXPECT_EQ(b.fail("rtc_pc_set_remote_description", {{"pc", b.pc}})["name"], "TypeError");
  EXPECT_EQ(b.fail("rtc_pc_set_local_description", {{"pc", b.pc}, {"description", as_offer("m=garbage")}})["name"],
            "OperationError");

  // Nothing of it stuck: the real offer is taken and answered.
  Json taken = b.ok("rtc_pc_set_remote_description", {{"pc", b.pc}, {"description", as_offer(offer)}});
  EXPECT_EQ(taken["state"]["signalingState"], "have-remote-offer");
  EXPECT_EQ(taken["tracks"].size(), 1u);
  // Reaching "stable" means that the answer was made and applied, which completes the exchange on
  // b's side.
  EXPECT_EQ(b.ok("rtc_pc_set_local_description", {{"pc", b.pc}})["state"]["signalingState"], "stable");

  // Media the library cannot set up ends the peer connection's negotiation for good, as in the
  // browsers; the page makes a new one.
  Side c{r, "settings"};
  // A third connection, because this one is ruined on purpose and b has to stay usable until its
  // answer is checked.
  open_side(c, nullptr);
  // Only the clock rates change: "opus/48000/2" becomes "opus/0/2", and a codec at "/8000" ends in
  // "/-1". The lines keep their form, so the description is refused for what it asks and not for
  // how it is written.
  Json unusable = as_offer(every(every(offer, "/48000", "/0"), "/8000", "/-1"));
  EXPECT_EQ(c.fail("rtc_pc_set_remote_description", {{"pc", c.pc}, {"description", unusable}})["name"],
            "InvalidAccessError");
  // This is the very offer b accepted above, so the refusal comes from the state c was left in.
  EXPECT_EQ(c.fail("rtc_pc_set_remote_description", {{"pc", c.pc}, {"description", as_offer(offer)}})["name"],
            "OperationError");
  // Closing must still work on a connection that can't negotiate any more.
  c.ok("rtc_pc_close", {{"pc", c.pc}});
}

struct BadCandidate {
  const char* what;
  Json candidate;
  const char* error;
};

TEST(RtcErrors, GarbageCandidatesAreRefusedAndGoodOnesStillTaken) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  open_side(a);
  open_side(b, nullptr);

  // A well-formed candidate that fits the first media section by both its mid and its index. The
  // test first sends it too early, then spoils it in the table, and at last has it accepted.
  Json host = {{"candidate", "candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host"},
               {"sdpMid", "0"},
               {"sdpMLineIndex", 0},
               {"usernameFragment", nullptr}};
  EXPECT_EQ(b.fail("rtc_pc_add_ice_candidate", {{"pc", b.pc}, {"candidate", host}})["name"], "InvalidStateError")
      << "no remote description yet";
  // An empty candidate line marks the end of the candidates. It too needs a remote description
  // first.
  EXPECT_EQ(
      b.fail("rtc_pc_add_ice_candidate", {{"pc", b.pc}, {"candidate", {{"candidate", ""}, {"sdpMid", "0"}}}})["name"],
      "InvalidStateError");

  a.ok("rtc_pc_add_transceiver", {{"pc", a.pc}, {"track", a.mic}, {"streams", {"s"}}});
  Json offer = a.ok("rtc_pc_set_local_description", {{"pc", a.pc}})["state"]["localDescription"];
  // From here on b has a media section to match candidates against, so the errors below are about
  // the candidates themselves.
  b.ok("rtc_pc_set_remote_description", {{"pc", b.pc}, {"description", offer}});

  // Only the candidate line is swapped. The mid and index stay valid, so the refusal must come
  // from the line.
  auto with = [&](const char* line) {
    Json c = host;
    c["candidate"] = line;
    return c;
  };
  // TypeError is for a record of the wrong shape: no mid and no index, a mid that is a number, a
  // negative index. OperationError is for a well-shaped record that can't be used, such as port
  // 70000, above the limit of 65535, or index 7 in an offer with one media section.
  const std::vector<BadCandidate> cases = {
      {"garbage", with("garbage"), "OperationError"},
      {"no fields", with("candidate:"), "OperationError"},
      {"a port out of range", with("candidate:1 1 udp 2122260223 192.0.2.7 70000 typ host"), "OperationError"},
      {"a garbage priority", with("candidate:1 1 udp high 192.0.2.7 50000 typ host"), "OperationError"},
      {"an unknown type", with("candidate:1 1 udp 2122260223 192.0.2.7 50000 typ wormhole"), "OperationError"},
      {"an unknown protocol", with("candidate:1 1 sctp 2122260223 192.0.2.7 50000 typ host"), "OperationError"},
      {"control characters", with("candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host\r\na=x"), "OperationError"},
      {"a huge line", Json{{"candidate", std::string(100000, '7')}, {"sdpMid", "0"}}, "OperationError"},
      {"an unknown mid", Json{{"candidate", host["candidate"]}, {"sdpMid", "nope"}}, "OperationError"},
      {"an m-line index past the end", Json{{"candidate", host["candidate"]}, {"sdpMLineIndex", 7}}, "OperationError"},
      {"a negative m-line index", Json{{"candidate", host["candidate"]}, {"sdpMLineIndex", -1}}, "TypeError"},
      {"neither mid nor index", Json{{"candidate", host["candidate"]}}, "TypeError"},
      {"a mid that is no text", Json{{"candidate", host["candidate"]}, {"sdpMid", 0}}, "TypeError"},
      {"not an object", Json("candidate:1 1 udp 1 192.0.2.7 50000 typ host"), "TypeError"},
  };
  for (const auto& c : cases) {
    Json e = b.fail("rtc_pc_add_ice_candidate", {{"pc", b.pc}, {"candidate", c.candidate}});
    EXPECT_EQ(e["name"], c.error) << c.what << ": " << e.dump();
  }

  b.ok("rtc_pc_add_ice_candidate", {{"pc", b.pc}, {"candidate", host}});
  // The same end marker that was refused before the offer arrived is now accepted.
  b.ok("rtc_pc_add_ice_candidate", {{"pc", b.pc}, {"candidate", {{"candidate", ""}, {"sdpMid", "0"}}}});
  EXPECT_EQ(b.ok("rtc_pc_set_local_description", {{"pc", b.pc}})["state"]["signalingState"], "stable");
}

TEST(RtcErrors, OnlyTheOwningWindowReachesItsObjects) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  ASSERT_TRUE(connect(a, b, {{"echoCancellation", false}}, {{"echoCancellation", false}}));
  Side other{r, "settings"};
  // "settings" gets a connection of its own, so the refusals don't merely come from a window
  // without objects. One case also needs it, to add a's microphone track to a connection the
  // caller does own.
  open_side(other);
  // Gathering has to be finished before the events are counted. A late candidate event would
  // otherwise raise the count and look like an effect of the foreign commands.
  ASSERT_TRUE(r.wait([&] { return newest_state(a)["iceGatheringState"] == "complete"; }, 10s));
  std::size_t events_before = r.events(a.label, "rtc:pc").size();

  // The transceiver id is a real one, so those commands can fail only because of who asks.
  std::string t = newest_state(a)["transceivers"][0]["id"];
  // The last entry names a connection that doesn't exist and expects the same error as the others:
  // a window can't learn from the answer whether another window's object is there. Several
  // commands, such as close, stop and replace track, would visibly harm the call if they got
  // through, which the checks after the loop would show.
  const std::vector<std::pair<std::string, Json>> foreign = {
      {"rtc_pc_create_offer", {{"pc", a.pc}}},
      {"rtc_pc_get_stats", {{"pc", a.pc}}},
      {"rtc_pc_close", {{"pc", a.pc}}},
      {"rtc_pc_set_configuration", {{"pc", a.pc}, {"config", pc_config()}}},
      {"rtc_pc_add_transceiver", {{"pc", a.pc}, {"kind", "audio"}}},
      {"rtc_transceiver_set_direction", {{"pc", a.pc}, {"transceiver", t}, {"direction", "inactive"}}},
      {"rtc_sender_replace_track", {{"pc", a.pc}, {"transceiver", t}, {"track", nullptr}}},
      {"rtc_track_stop", {{"track", a.mic}}},
      {"rtc_track_set_enabled", {{"track", a.mic}, {"enabled", false}}},
      {"rtc_track_audio_samples", {{"track", a.mic}}},
      {"rtc_track_audio_samples", {{"track", a.remote}}},
      {"rtc_track_apply_constraints", {{"track", a.mic}, {"constraints", Json::object()}}},
      {"rtc_pc_add_transceiver", {{"pc", other.pc}, {"track", a.mic}}},
      {"rtc_pc_create_offer", {{"pc", "no-such-pc"}}},
  };
  for (const auto& [cmd, args] : foreign) EXPECT_EQ(other.fail(cmd, args)["name"], "NotFoundError") << cmd << args;

  // Nothing of it touched the call: a still sends, and "settings" heard nothing of it.
  EXPECT_TRUE(r.wait([&] { return rms(samples_of(b.samples(b.remote))) > 0.05; }, 5s));
  EXPECT_TRUE(newest_state(a)["transceivers"][0]["sender"]["track"] == a.mic);
  EXPECT_EQ(r.events(a.label, "rtc:pc").size(), events_before);
  // It stays empty although the window has a connection, because that one was never negotiated.
  EXPECT_TRUE(r.events("settings", "rtc:pc").empty());
  EXPECT_TRUE(r.events("settings", "rtc:track").empty());

  // Another window's reset leaves the call alone; closing the owner's window ends it.
  r.t.app->headless_window("settings")->reload();
  // The reset hit "settings" alone, so a's connection still answers its owner.
  EXPECT_EQ(a.ok("rtc_pc_create_offer", {{"pc", a.pc}})["type"], "offer");
  r.t.app->headless_window("call-video")->close();
  EXPECT_TRUE(r.wait([&] { return rms(samples_of(a.samples(a.remote))) == 0; }, 5s))
      << "b's connection outlived its window";
}

TEST(RtcErrors, MediaRequestsTheDevicesCannotMeet) {
  RtcApp r;
  Json devices = r.ok("main", "rtc_enumerate_devices");
  // The test device shows up as two entries, of which one has to be the microphone. The loop takes
  // its id for the requests by exact device.
  ASSERT_EQ(devices.size(), 2u) << devices.dump();
  std::string mic_id;
  for (const auto& d : devices) {
    if (d["kind"] == "audioinput") mic_id = d["deviceId"];
    EXPECT_FALSE(d["label"].get<std::string>().empty());
  }
  ASSERT_FALSE(mic_id.empty());

  struct Case {
    const char* what;
    Json args;
    const char* error;
  };
  // A camera makes the whole request fail, even when the microphone beside it could be had. Asking
  // with both kinds set to false counts as asking for nothing.
  const std::vector<Case> cases = {
      {"an unknown exact device", {{"audio", {{"deviceId", {{"exact", "no-such-mic"}}}}}}, "OverconstrainedError"},
      {"a camera", {{"video", true}}, "NotFoundError"},
      {"a camera with the microphone", {{"audio", true}, {"video", true}}, "NotFoundError"},
      {"nothing", Json::object(), "TypeError"},
      {"nothing but false", {{"audio", false}, {"video", false}}, "TypeError"},
  };
  for (const auto& c : cases) {
    Json e = r.fail("main", "rtc_get_user_media", c.args);
    EXPECT_EQ(e["name"], c.error) << c.what << ": " << e.dump();
    // This error also names the constraint that could not be met, so that a page can tell which
    // one to loosen.
    if (std::string(c.error) == "OverconstrainedError") {
      EXPECT_EQ(e["constraint"], "deviceId");
    }
  }
  // An unknown preferred device is no error: the default takes its place.
  Json mic = r.ok("main", "rtc_get_user_media", {{"audio", {{"deviceId", "no-such-mic"}}}})["tracks"][0];
  EXPECT_EQ(mic["settings"]["deviceId"], mic_id);
  // With a real id the exact form succeeds, so the refusal in the table was about the id and not
  // the form.
  Json exact = r.ok("main", "rtc_get_user_media", {{"audio", {{"deviceId", {{"exact", mic_id}}}}}})["tracks"][0];
  EXPECT_EQ(exact["readyState"], "live");

  EXPECT_EQ(r.fail("main", "rtc_set_output_device", {{"deviceId", "no-such-sink"}})["name"], "NotFoundError");
  // The id belongs to an existing device, but one that records: outputs are looked up among
  // outputs only.
  EXPECT_EQ(r.fail("main", "rtc_set_output_device", {{"deviceId", mic_id}})["name"], "NotFoundError");
  r.ok("main", "rtc_set_output_device", {{"deviceId", ""}});

  // A stopped track can't be sent any more.
  r.ok("main", "rtc_track_stop", {{"track", exact["id"]}});
  std::string pc = r.ok("main", "rtc_pc_create", {{"config", pc_config()}})["pc"];
  EXPECT_EQ(r.fail("main", "rtc_pc_add_transceiver", {{"pc", pc}, {"track", exact["id"]}})["name"],
            "InvalidStateError");
}

TEST(RtcErrors, ConfigurationsTheBrowsersRefuse) {
  RtcApp r;
  // Starts from the configuration the other tests use and changes one key, so that key alone can
  // be the reason for a refusal.
  auto with = [](const char* key, Json value) {
    Json c = pc_config();
    c[key] = std::move(value);
    return c;
  };
  auto with_servers = [&](Json servers) { return with("iceServers", std::move(servers)); };
  struct Case {
    const char* what;
    Json config;
    const char* error;
  };
  // A missing `urls` is a TypeError, while an empty list of them is a SyntaxError. Policies
  // outside the known words are refused too, rather than replaced by a default.
  const std::vector<Case> cases = {
      {"TURN without credentials", with_servers({{{"urls", "turn:turn.example.net:3478"}}}), "InvalidAccessError"},
      {"a web URL", with_servers({{{"urls", "https://example.net/"}}}), "SyntaxError"},
      {"no URL at all", with_servers({{{"urls", Json::array()}}}), "SyntaxError"},
      {"a server without urls", with_servers({Json::object()}), "TypeError"},
      {"servers not a list", with_servers("stun:stun.example.net"), "TypeError"},
      {"an unknown bundle policy", with("bundlePolicy", "some"), "TypeError"},
      {"an unknown transport policy", with("iceTransportPolicy", "none"), "TypeError"},
  };
  for (const auto& c : cases) {
    Json e = r.fail("main", "rtc_pc_create", {{"config", c.config}});
    EXPECT_EQ(e["name"], c.error) << c.what << ": " << e.dump();
  }
  // The counterpart to the table: the TURN server refused above without credentials is accepted
  // with them, here over TCP and sharing one entry with a STUN address.
  Json turn = with_servers({{{"urls", {"stun:stun.example.net", "turn:turn.example.net:3478?transport=tcp"}},
                             {"username", "u"},
                             {"credential", "p"}}});
  std::string pc = r.ok("main", "rtc_pc_create", {{"config", turn}})["pc"];
  // Changing the configuration later goes through the same check as creating: this TURN entry has
  // no credentials either.
  EXPECT_EQ(r.fail("main", "rtc_pc_set_configuration",
                   {{"pc", pc}, {"config", with_servers({{{"urls", "turn:x"}}})}})["name"],
            "InvalidAccessError");
  // The refused change did not spoil the connection, which still takes a valid configuration.
  r.ok("main", "rtc_pc_set_configuration", {{"pc", pc}, {"config", pc_config()}});
}

}  // namespace
