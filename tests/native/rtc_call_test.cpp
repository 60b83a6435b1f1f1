// Calls between two windows of one application through the engine's commands, on the test audio
// device: the tone crossing, the statistics the page's quality code reads, negotiation the polite
// side relies on, and what a page reset and an idle engine let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "rtc_fixture.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Sent at about -15 dBFS (RMS 0.17). Under the library's own noise suppression level a steady tone
// arrives near 0.05; at ours it stays above this.
constexpr double kAudible = 0.07;

// One process records and plays the same tone: its echo canceller rightly takes the far end's
// tone for the echo of its own, so the loopback between two windows turns it off.
const Json kNoEchoCanceller = {{"echoCancellation", false}};

// A steady tone stays clearly audible at the far end: level and pitch, sample after sample.
void expect_tone(Side& s, const std::string& track, std::chrono::milliseconds span) {
  ASSERT_TRUE(s.r.wait([&] { return rms(samples_of(s.samples(track))) > kAudible; }, 10s)) << "no tone on " << track;
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    auto samples = samples_of(s.samples(track));
    ASSERT_EQ(samples.size(), 256u);
    EXPECT_GT(rms(samples), kAudible) << "the tone faded";
    EXPECT_NEAR(frequency(samples), calls::rtc::kTestToneHz, 30);
    std::this_thread::sleep_for(200ms);
  }
}

const Json* record(const Json& stats, const std::string& type, const std::string& kind = "") {
  for (const auto& s : stats)
    if (s["type"] == type && (kind.empty() || s.value("kind", "") == kind)) return &s;
  return nullptr;
}

const Json* by_id(const Json& stats, const Json& id) {
  for (const auto& s : stats)
    if (s["id"] == id) return &s;
  return nullptr;
}

TEST(RtcCall, TwoWindowsHearEachOther) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  ASSERT_TRUE(connect(a, b, kNoEchoCanceller, kNoEchoCanceller));
  expect_tone(b, b.remote, 3s);
  expect_tone(a, a.remote, 1s);
  // The microphone check reads the local track.
  expect_tone(a, a.mic, 500ms);
  EXPECT_GT(calls::rtc::test_playout().audible, 48000u) << "the test sink played no tone";

  // Remote tracks start muted and unmute when media arrives.
  for (Side* s : {&a, &b}) {
    bool unmuted = false;
    for (const auto& e : r.events(s->label, "rtc:track"))
      unmuted |= e.payload["track"] == s->remote && e.payload["type"] == "unmute";
    EXPECT_TRUE(unmuted) << s->label;
  }

  // Events go to the owner only, each with a state whose seq grows.
  EXPECT_TRUE(r.events("settings", "rtc:pc").empty());
  std::uint64_t last = 0;
  std::set<std::string> types;
  Json candidate;
  for (const auto& e : r.events(a.label, "rtc:pc")) {
    EXPECT_EQ(e.payload["pc"], a.pc);
    EXPECT_GT(e.payload["seq"].get<std::uint64_t>(), last);
    EXPECT_EQ(e.payload["seq"], e.payload["state"]["seq"]);
    last = e.payload["seq"];
    types.insert(e.payload["type"]);
    if (e.payload["type"] == "icecandidate" && !e.payload["candidate"].is_null()) candidate = e.payload["candidate"];
  }
  for (const char* t : {"negotiationneeded", "signalingstatechange", "icegatheringstatechange", "icecandidate",
                        "iceconnectionstatechange", "connectionstatechange", "track"})
    EXPECT_TRUE(types.count(t)) << t;
  EXPECT_EQ(candidate["type"], "host");
  EXPECT_EQ(candidate["candidate"].get<std::string>().rfind("candidate:", 0), 0u);
  EXPECT_TRUE(candidate["sdpMid"].is_string());
}

TEST(RtcCall, TheBrowsersDefaultProcessingKeepsASteadyToneAudible) {
  // Two applications (two engines): the receiving one plays nothing back into the sender's.
  RtcApp ra, rb;
  Side a{ra, "main"}, b{rb, "main"};
  ASSERT_TRUE(connect(a, b, true, nullptr));
  expect_tone(b, b.remote, 4s);
}

TEST(RtcCall, StatisticsCarryTheBrowsersNamesWithRealValues) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  ASSERT_TRUE(connect(a, b, kNoEchoCanceller, kNoEchoCanceller));
  Json sa, sb;
  // The far end's receiver reports come with RTCP, a few seconds in.
  ASSERT_TRUE(r.wait(
      [&] {
        sa = a.ok("rtc_pc_get_stats", {{"pc", a.pc}});
        return record(sa, "remote-inbound-rtp", "audio") != nullptr;
      },
      15s));
  sb = b.ok("rtc_pc_get_stats", {{"pc", b.pc}});
  double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& s : sa) {
    EXPECT_NE(s["type"], "track") << "a record of the old model";
    EXPECT_NE(s["type"], "stream");
    EXPECT_FALSE(s.contains("trackId"));
    EXPECT_NEAR(s["timestamp"].get<double>(), now_ms, 120000) << "timestamps are milliseconds";
  }

  const Json* transport = record(sa, "transport");
  ASSERT_TRUE(transport);
  const Json* pair = by_id(sa, (*transport)["selectedCandidatePairId"]);
  ASSERT_TRUE(pair) << "the selected pair is in the report";
  EXPECT_EQ((*pair)["state"], "succeeded");
  EXPECT_EQ((*pair)["nominated"], true);
  EXPECT_TRUE((*pair)["currentRoundTripTime"].is_number());
  const Json* local = by_id(sa, (*pair)["localCandidateId"]);
  const Json* remote = by_id(sa, (*pair)["remoteCandidateId"]);
  ASSERT_TRUE(local && remote);
  EXPECT_EQ((*local)["candidateType"], "host");
  EXPECT_EQ((*local)["protocol"], "udp");
  EXPECT_TRUE((*local)["networkType"].is_string());
  EXPECT_TRUE((*remote)["candidateType"].is_string());

  const Json* out = record(sa, "outbound-rtp", "audio");
  ASSERT_TRUE(out);
  EXPECT_GT((*out)["packetsSent"].get<double>(), 50);
  EXPECT_TRUE((*out)["nackCount"].is_number());
  EXPECT_GT((*out)["targetBitrate"].get<double>(), 0);
  const Json* codec = by_id(sa, (*out)["codecId"]);
  ASSERT_TRUE(codec);
  EXPECT_TRUE((*codec)["mimeType"] == "audio/opus" || (*codec)["mimeType"] == "audio/red") << (*codec)["mimeType"];
  const Json* far = record(sa, "remote-inbound-rtp", "audio");
  EXPECT_TRUE((*far)["roundTripTime"].is_number());
  EXPECT_TRUE((*far)["packetsLost"].is_number());

  const Json* in = record(sb, "inbound-rtp", "audio");
  ASSERT_TRUE(in);
  EXPECT_GT((*in)["packetsReceived"].get<double>(), 50);
  for (const char* k : {"packetsLost", "jitter", "concealedSamples", "silentConcealedSamples", "concealmentEvents",
                        "jitterBufferDelay", "jitterBufferTargetDelay"})
    EXPECT_TRUE((*in)[k].is_number()) << k;
  EXPECT_GT((*in)["totalSamplesDuration"].get<double>(), 0.5);
  EXPECT_GT((*in)["jitterBufferEmittedCount"].get<double>(), 0);
}

// A cap on the audio sender, and its removal, reach the encoder's target at once: the library
// alone would keep the old rate until its next bandwidth estimate, seconds later.
TEST(RtcCall, AnAudioCapReachesTheEncoderWithinASecond) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  ASSERT_TRUE(connect(a, b, kNoEchoCanceller, kNoEchoCanceller));
  auto target = [&] {
    Json stats = a.ok("rtc_pc_get_stats", {{"pc", a.pc}});
    const Json* out = record(stats, "outbound-rtp", "audio");
    return out ? out->value("targetBitrate", 0.0) : 0.0;
  };
  ASSERT_TRUE(r.wait([&] { return target() > 24000; }, 10s)) << "uncapped: " << target();
  // Early in a call the estimate changes often and every change reallocates: the fault shows once
  // it is steady.
  std::this_thread::sleep_for(3s);
  Json transceiver = newest_state(a)["transceivers"][0];

  struct Step {
    std::optional<int> cap;
    std::function<bool(double)> reached;
  };
  const Step steps[] = {{24000, [](double bps) { return bps > 0 && bps <= 24000; }},
                        {std::nullopt, [](double bps) { return bps > 24000; }},
                        {16000, [](double bps) { return bps > 0 && bps <= 16000; }}};
  for (const auto& step : steps) {
    Json params = newest_state(a)["transceivers"][0]["sender"]["parameters"];
    for (auto& e : params["encodings"])
      if (step.cap)
        e["maxBitrate"] = *step.cap;
      else
        e.erase("maxBitrate");
    Json set =
        a.ok("rtc_sender_set_parameters", {{"pc", a.pc}, {"transceiver", transceiver["id"]}, {"parameters", params}});
    Json encoding = set["state"]["transceivers"][0]["sender"]["parameters"]["encodings"][0];
    EXPECT_EQ(encoding.contains("maxBitrate"), step.cap.has_value()) << encoding;
    EXPECT_TRUE(r.wait([&] { return step.reached(target()); }, 1s))
        << "cap " << step.cap.value_or(0) << ": target " << target();
  }
}

TEST(RtcCall, ARemoteOfferInHaveLocalOfferRollsTheLocalOneBack) {
  RtcApp r;
  Side a{r, "main"}, b{r, "call-video"};
  for (Side* s : {&a, &b}) {
    open_side(*s);
    s->ok("rtc_pc_add_transceiver", {{"pc", s->pc}, {"track", s->mic}, {"streams", {"s"}}});
  }
  Json offer_a = a.ok("rtc_pc_set_local_description", {{"pc", a.pc}})["state"]["localDescription"];
  EXPECT_EQ(b.ok("rtc_pc_set_local_description", {{"pc", b.pc}})["state"]["signalingState"], "have-local-offer");
  // Glare: b is the polite side and takes a's offer over its own.
  Json taken = b.ok("rtc_pc_set_remote_description", {{"pc", b.pc}, {"description", offer_a}});
  EXPECT_EQ(taken["state"]["signalingState"], "have-remote-offer");
  EXPECT_EQ(taken["tracks"].size(), 1u);
  Json answer = b.ok("rtc_pc_set_local_description", {{"pc", b.pc}})["state"];
  EXPECT_EQ(answer["localDescription"]["type"], "answer");
  EXPECT_EQ(answer["signalingState"], "stable");
  Json done = a.ok("rtc_pc_set_remote_description", {{"pc", a.pc}, {"description", answer["localDescription"]}});
  EXPECT_EQ(done["state"]["signalingState"], "stable");
}

TEST(RtcCall, SendersAndTransceiversTakeThePagesSettings) {
  RtcApp r;
  Side a{r, "main"};
  open_side(a);
  std::string t = a.ok("rtc_pc_add_transceiver", {{"pc", a.pc}, {"track", a.mic}, {"streams", {"s"}}})["transceiver"];

  // RED first, as the page orders Opus with redundancy: the offer lists it first.
  Json caps = a.ok("rtc_capabilities", {{"kind", "audio"}})["codecs"];
  Json prefs = Json::array(), rest = Json::array();
  for (const auto& c : caps) (c["mimeType"] == "audio/red" ? prefs : rest).push_back(c);
  ASSERT_FALSE(prefs.empty()) << "RED is offered (field trial)";
  for (const auto& c : rest) prefs.push_back(c);
  a.ok("rtc_transceiver_set_codec_preferences", {{"pc", a.pc}, {"transceiver", t}, {"codecs", prefs}});
  std::string sdp = a.ok("rtc_pc_create_offer", {{"pc", a.pc}})["sdp"];
  std::size_t m = sdp.find("m=audio "), red = sdp.find(" red/48000/2");
  ASSERT_NE(m, std::string::npos);
  ASSERT_NE(red, std::string::npos);
  std::string mline = sdp.substr(m, sdp.find("\r\n", m) - m);
  std::string pt = sdp.substr(sdp.rfind(':', red) + 1, red - sdp.rfind(':', red) - 1);
  EXPECT_EQ(mline.substr(mline.find("SAVPF ") + 6, pt.size() + 1), pt + " ") << mline;
  Json unknown = {{{"mimeType", "audio/nope"}, {"clockRate", 8000}}};
  EXPECT_EQ(
      a.fail("rtc_transceiver_set_codec_preferences", {{"pc", a.pc}, {"transceiver", t}, {"codecs", unknown}})["name"],
      "InvalidModificationError");

  Json params =
      a.ok("rtc_pc_set_local_description", {{"pc", a.pc}})["state"]["transceivers"][0]["sender"]["parameters"];
  ASSERT_EQ(params["encodings"].size(), 1u);
  params["encodings"][0]["maxBitrate"] = 24000;
  Json after = a.ok("rtc_sender_set_parameters", {{"pc", a.pc}, {"transceiver", t}, {"parameters", params}});
  EXPECT_EQ(after["state"]["transceivers"][0]["sender"]["parameters"]["encodings"][0]["maxBitrate"], 24000);
  params["degradationPreference"] = "sideways";
  EXPECT_EQ(a.fail("rtc_sender_set_parameters", {{"pc", a.pc}, {"transceiver", t}, {"parameters", params}})["name"],
            "TypeError");
  params.erase("degradationPreference");
  params["encodings"].push_back(params["encodings"][0]);
  EXPECT_EQ(a.fail("rtc_sender_set_parameters", {{"pc", a.pc}, {"transceiver", t}, {"parameters", params}})["name"],
            "InvalidModificationError");

  Json dir = a.ok("rtc_transceiver_set_direction", {{"pc", a.pc}, {"transceiver", t}, {"direction", "sendonly"}});
  EXPECT_EQ(dir["state"]["transceivers"][0]["direction"], "sendonly");
  a.ok("rtc_sender_set_streams", {{"pc", a.pc}, {"transceiver", t}, {"streams", {"other"}}});
  EXPECT_NE(a.ok("rtc_pc_create_offer", {{"pc", a.pc}})["sdp"].get<std::string>().find("a=msid:other "),
            std::string::npos);
  Json none = a.ok("rtc_sender_replace_track", {{"pc", a.pc}, {"transceiver", t}, {"track", nullptr}});
  EXPECT_TRUE(none["state"]["transceivers"][0]["sender"]["track"].is_null());
}

TEST(RtcCall, APageResetClosesItsObjectsAndAnIdleEngineLetsTheLibraryGo) {
  RtcApp r(300ms);
  Side a{r, "main"}, b{r, "call-video"};
  ASSERT_TRUE(connect(a, b, kNoEchoCanceller, kNoEchoCanceller));
  expect_tone(b, b.remote, 200ms);

  r.t.app->headless_window("main")->reload();
  // a's connection is closed, not only forgotten: b hears nothing any more.
  EXPECT_TRUE(r.wait([&] { return rms(samples_of(b.samples(b.remote))) == 0; }, 5s));
  EXPECT_EQ(a.fail("rtc_pc_create_offer", {{"pc", a.pc}})["name"], "NotFoundError");
  EXPECT_EQ(a.fail("rtc_track_audio_samples", {{"track", a.mic}})["name"], "NotFoundError");
  EXPECT_TRUE(r.engine().running()) << "b's objects are still alive";

  b.ok("rtc_pc_close", {{"pc", b.pc}});
  b.ok("rtc_pc_close", {{"pc", b.pc}});  // twice is fine
  EXPECT_EQ(b.fail("rtc_pc_get_stats", {{"pc", b.pc}})["name"], "InvalidStateError");
  b.ok("rtc_track_stop", {{"track", b.mic}});
  EXPECT_TRUE(r.wait([&] { return !r.engine().running(); }, 5s)) << "the factory outlived its last object";
  // The next command starts it again.
  Side c{r, "main"};
  open_side(c);
  EXPECT_TRUE(r.engine().running());
  EXPECT_EQ(c.ok("rtc_pc_create_offer", {{"pc", c.pc}})["type"], "offer");
}

}  // namespace
