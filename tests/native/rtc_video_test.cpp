// Video in the call engine: the test camera's pictures on the loopback server (their size after
// the page's view size, their end with the track, the token and Host rules), camera constraints
// and their errors, cameras unplugged or freed by a page reset, and calls carrying the camera at
// its size and rate with each codec and the statistics the page's quality code reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "rtc_video_fixture.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// The fixture starts the loopback server with this same string, and the first test expects it back
// in the picture stream's allow-origin header. The two literals have to change together.
constexpr const char* kAppOrigin = "velmora-app://localhost";

// Gives plain numbers rather than min, max, ideal or exact objects.
Json mode_constraints(int w, int h, int fps) {
  return {{"width", w}, {"height", h}, {"frameRate", fps}};
}

// A call where `a` sends its camera and `b` receives it.
struct VideoCall {
  // Held by reference, so the application has to outlive the call. One VideoApp can carry several
  // calls in turn, as the codec test does.
  VideoApp& r;
  // The caller names the two windows; connect_video fills in their peer connection ids. Both
  // windows belong to one application, so both ends of the call read the same clock.
  Side a, b;
  Json camera;  // a's track
  Json remote;  // b's track
  // Returns the records by value. Keep the result in a named variable while pointers from record()
  // or by_id() are in use, because they point into it.
  Json stats(Side& s) { return s.ok("rtc_pc_get_stats", {{"pc", s.pc}}); }
};

// The camera captured with `constraints` goes from a to b; `prepare` may change a's transceiver
// (its id and the transceiver record) before the offer. True once both ends are connected.
bool connect_video(VideoCall& c, const Json& constraints,
                   const std::function<void(const std::string&, const Json&)>& prepare = {}) {
  c.camera = c.r.camera(c.a.label, constraints);
  c.a.pc = c.a.ok("rtc_pc_create", {{"config", pc_config()}})["pc"];
  c.b.pc = c.b.ok("rtc_pc_create", {{"config", pc_config()}})["pc"];
  // With "sendonly", b's side of the offer yields exactly one incoming track, which is what the
  // size check below relies on.
  Json added_t = c.a.ok("rtc_pc_add_transceiver",
                        {{"pc", c.a.pc}, {"track", c.camera["id"]}, {"direction", "sendonly"}, {"streams", {"cam"}}});
  std::string t = added_t["transceiver"];
  // Has to run before the local description is set, since the offer is written from the
  // transceiver as it stands then. The peer connection is new, so the transceiver just added is
  // the first in its list. Both pc ids are already stored, so `prepare` may use them.
  if (prepare) prepare(t, added_t["state"]["transceivers"][0]);
  // No description is passed: the engine makes the offer itself and hands it back in the returned
  // state. The answer further down is made the same way.
  Json offer = c.a.ok("rtc_pc_set_local_description", {{"pc", c.a.pc}})["state"]["localDescription"];
  Json added = c.b.ok("rtc_pc_set_remote_description", {{"pc", c.b.pc}, {"description", offer}});
  // Gives up before answering unless the offer brought exactly one track; c.remote then stays
  // unset.
  if (added["tracks"].size() != 1) return false;
  c.remote = added["tracks"][0]["track"];
  Json answer = c.b.ok("rtc_pc_set_local_description", {{"pc", c.b.pc}})["state"]["localDescription"];
  c.a.ok("rtc_pc_set_remote_description", {{"pc", c.a.pc}, {"description", answer}});
  // Candidates turn up over time, so each round of the wait passes on both sides' candidates
  // before it looks at the states. A state without a connectionState reads as "" and counts as not
  // connected yet.
  return c.r.wait(
      [&] {
        relay_candidates(c.a, c.b);
        relay_candidates(c.b, c.a);
        return newest_state(c.a).value("connectionState", "") == "connected" &&
               newest_state(c.b).value("connectionState", "") == "connected";
      },
      15s);
}

// The first record of this type and kind, or null. Kind is read with a default because some
// statistics records, such as codecs, may have none. The pointer goes into `stats`, so passing a
// temporary would leave it dangling.
const Json* record(const Json& stats, const std::string& type, const std::string& kind) {
  for (const auto& s : stats)
    if (s["type"] == type && s.value("kind", "") == kind) return &s;
  return nullptr;
}

// Follows a reference from one record to another, such as the codecId of an inbound-rtp record to
// its codec. The pointer lives as long as `stats`, and null means no record has that id.
const Json* by_id(const Json& stats, const Json& id) {
  for (const auto& s : stats)
    if (s["id"] == id) return &s;
  return nullptr;
}

// Pictures and their stamps for at least `span`, from a viewer that keeps up.
struct Seen {
  // Holds an entry for each picture whose stamp could be read, so it may be shorter than `sizes`,
  // which counts every decoded picture. `delays_ms` runs parallel to this one.
  std::vector<calls::rtc::TestStamp> stamps;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::int64_t> delays_ms;  // now minus capture time when each picture came
};

// The time is checked between pictures, and each may take up to 2 s to come, so the call can
// outlast `span`. A picture that is late or does not decode ends it early; callers therefore check
// how many stamps they got before using them.
Seen watch(Viewer& v, std::chrono::milliseconds span) {
  Seen s;
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    auto p = next_picture(v, 2s);
    if (!p) break;
    s.sizes.push_back({p->width, p->height});
    if (auto st = stamp_of(*p)) {
      s.stamps.push_back(*st);
      // Milliseconds since 1970 no longer fit in 40 bits, so the clock is cut to its low 40 bits
      // before the stamp's time is taken off. With low bits of 5000 now and 4880 in the stamp, the
      // delay is 120 ms. The signed cast turns a stamp slightly ahead of the clock into a small
      // negative delay instead of a huge one.
      s.delays_ms.push_back(static_cast<std::int64_t>((now_ms() & ((1ull << 40) - 1)) - st->time_ms));
    }
  }
  return s;
}

TEST(RtcVideo, TestCameraPicturesFollowTheViewSizeAndEndWithTheTrack) {
  VideoApp r;
  // The test pattern is made at what is asked, by default the browsers' 640x480 at 30.
  Json plain = r.camera("main");
  EXPECT_EQ(plain["settings"]["width"], 640);
  EXPECT_EQ(plain["settings"]["height"], 480);
  EXPECT_EQ(plain["settings"]["frameRate"], 30);
  // A second capture while the one in "main" still runs: the built-in test camera can be opened
  // twice, unlike those of TestCameras.
  Json cam = r.camera("call-video", mode_constraints(640, 480, 30));
  ASSERT_TRUE(cam.is_object());
  EXPECT_EQ(cam["kind"], "video");
  EXPECT_EQ(cam["label"], calls::rtc::kFakeCameraLabel);
  // Compares the whole object, so a setting added to the engine fails here until it is listed.
  EXPECT_EQ(cam["settings"],
            Json({{"deviceId", calls::rtc::kFakeCameraId}, {"width", 640}, {"height", 480}, {"frameRate", 30}}));
  EXPECT_EQ(cam["stream"], r.server->base() + "video/" + cam["id"].get<std::string>());

  auto v = r.view(cam);
  ASSERT_EQ(v->status(), 200);
  // Checks the prefix and leaves the boundary open; Viewer takes whatever boundary the header
  // names.
  EXPECT_EQ(v->header("content-type").rfind("multipart/x-mixed-replace; boundary=", 0), 0u);
  EXPECT_EQ(v->header("access-control-allow-origin"), kAppOrigin);

  // The page's default view (640x360) is covered by the frame at its own size.
  Seen first = watch(*v, 1500ms);
  // At 30 a second, 1.5 s gives about 45 pictures, so 10 leaves room for a slow machine. The
  // message prints the count of all pictures, which tells a stalled stream from stamps that could
  // not be read.
  ASSERT_GE(first.stamps.size(), 10u) << "pictures: " << first.sizes.size();
  for (const auto& size : first.sizes) EXPECT_EQ(size, std::make_pair(640, 480));
  for (std::size_t i = 1; i < first.stamps.size(); ++i)
    EXPECT_GT(first.stamps[i].frame, first.stamps[i - 1].frame) << "pictures go forward, never repeat";
  const auto& a = first.stamps.front();
  const auto& b = first.stamps.back();
  // Worked out from frame numbers and capture times, not from the pictures received, so skipped
  // frames do not lower it. Frames 10 and 55 captured 1500 ms apart give 1000 * 45 / 1500 = 30.
  double fps = 1000.0 * static_cast<double>(b.frame - a.frame) / static_cast<double>(b.time_ms - a.time_ms);
  EXPECT_NEAR(fps, 30, 3) << "the pattern is made at the asked rate";
  // Looks at the last picture because a queue that is not drained makes the delay grow towards the
  // end.
  EXPECT_LT(first.delays_ms.back(), 1000) << "a picture shows the newest frame, not a queue's oldest";

  // A second viewer (another element) gets the same stream.
  auto second = r.view(cam);
  EXPECT_TRUE(next_picture(*second).has_value());

  // The smallest scale of the frame that covers the view, never larger than the frame.
  struct Case {
    int view_w, view_h;
    std::pair<int, int> picture;
  };
  // The scale is the larger of view width / 640 and view height / 480, held to 1. For 100x200 that
  // is max(0.156, 0.417), so the height becomes 200 and the width 640 * 200 / 480 = 266.7, cut to
  // 266. For 1920x1080 it would be 3, so the frame keeps its own size.
  for (const Case& c : {Case{320, 180, {320, 240}}, Case{100, 200, {266, 200}}, Case{1920, 1080, {640, 480}},
                        Case{640, 480, {640, 480}}}) {
    r.ok("call-video", "rtc_track_set_view_size", {{"track", cam["id"]}, {"width", c.view_w}, {"height", c.view_h}});
    std::optional<Gray> p;
    // Pictures made before the change may still be on their way, so up to ten are read until the
    // size fits. The last one read is what the checks below report.
    for (int i = 0; i < 10; ++i) {
      p = next_picture(*v);
      if (p && std::make_pair(p->width, p->height) == c.picture) break;
    }
    ASSERT_TRUE(p) << c.view_w << "x" << c.view_h;
    EXPECT_EQ(std::make_pair(p->width, p->height), c.picture) << "view " << c.view_w << "x" << c.view_h;
  }
  // Each pair has one side out of range and one acceptable side, so a check of just the width or
  // just the height would fail here.
  for (const Json& bad : {Json{{"width", 0}, {"height", 10}}, Json{{"width", 10}, {"height", 9000}}})
    EXPECT_EQ(r.fail("call-video", "rtc_track_set_view_size",
                     {{"track", cam["id"]}, {"width", bad["width"]}, {"height", bad["height"]}})["name"],
              "RangeError");
  EXPECT_EQ(
      r.fail("call-video", "rtc_track_set_view_size", {{"track", cam["id"]}, {"width", "big"}, {"height", 1}})["name"],
      "TypeError");

  // A disabled track shows black, as it sends; enabled again, the pattern is back.
  auto dark = [&] {
    auto p = next_picture(*v);
    if (!p) return false;
    long sum = 0, n = 0;
    // Samples every eighth pixel both ways, 80 * 60 = 4800 of a 640x480 picture, and compares the
    // mean with a limit a little above zero, so black need not be exactly 0. Pixel (0, 0) is
    // sampled at any size, so n is not zero.
    for (int y = 0; y < p->height; y += 8)
      for (int x = 0; x < p->width; x += 8, ++n) sum += p->at(x, y);
    return sum / n < 24;
  };
  r.ok("call-video", "rtc_track_set_enabled", {{"track", cam["id"]}, {"enabled", false}});
  // Each try reads one more picture, which passes over the ones made before the track was switched
  // off.
  EXPECT_TRUE(r.wait(dark, 3s));
  r.ok("call-video", "rtc_track_set_enabled", {{"track", cam["id"]}, {"enabled", true}});
  EXPECT_TRUE(r.wait([&] { return !dark(); }, 3s));

  r.ok("call-video", "rtc_track_stop", {{"track", cam["id"]}});
  EXPECT_TRUE(v->wait_end(3s)) << "the stream closes with the track";
  EXPECT_TRUE(second->wait_end(3s));
  // `cam` still holds the URL from the time of capture, so this asks for the stream of a track
  // that has stopped.
  EXPECT_EQ(r.view(cam)->status(), 404) << "an ended track has no stream";
}

TEST(RtcVideo, PictureStreamsNeedTheTokenAndTheServersHost) {
  VideoApp r;
  Json cam = r.camera("call-video");
  // Opened before the refused requests and read again after them, to show that they do not disturb
  // a running stream.
  auto viewer = r.view(cam);
  ASSERT_TRUE(next_picture(*viewer));

  const std::string port = std::to_string(r.server->port());
  const std::string host = "127.0.0.1:" + port;
  const std::string base_path = r.server->base().substr(std::string("http://").size() + host.size());
  const std::string path = base_path + "video/" + cam["id"].get<std::string>();
  const std::string other_token = "/" + std::string(32, '0') + "/video/" + cam["id"].get<std::string>();
  // A `host` of nullopt makes Viewer send the server's correct address, while an empty string
  // sends no Host line at all.
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> host;
    std::string method;
    int status;
  };
  // Each refused row departs from the good request in one respect, so its status points to one
  // rule. The last row sends the unchanged path and expects 200; without it, a wrongly built path
  // could explain the refusals above it.
  const Case cases[] = {
      {"no token", "/video/" + cam["id"].get<std::string>(), std::nullopt, "GET", 403},
      {"another token", other_token, std::nullopt, "GET", 403},
      {"a shorter token", "/abc/video/" + cam["id"].get<std::string>(), std::nullopt, "GET", 403},
      {"the token as a later segment", "/x" + path, std::nullopt, "GET", 403},
      {"another Host (a rebound name)", path, "evil.test:" + port, "GET", 403},
      {"localhost instead of the address", path, "localhost:" + port, "GET", 403},
      {"no Host", path, "", "GET", 403},
      {"not a GET", path, std::nullopt, "POST", 405},
      {"a track that is not there", base_path + "video/nope", std::nullopt, "GET", 404},
      {"a media path without media", base_path + "file-1", std::nullopt, "GET", 404},
      {"the stream itself", path, std::nullopt, "GET", 200},
  };
  for (const auto& c : cases) {
    Viewer v(r.server->port(), c.path, c.host, c.method);
    EXPECT_EQ(v.status(), c.status) << c.what;
    if (c.status != 200) {
      EXPECT_FALSE(v.next(200ms).has_value()) << c.what << ": no picture";
    }
  }
  EXPECT_TRUE(next_picture(*viewer)) << "the refusals left the page's viewer alone";
}

TEST(RtcVideo, CameraConstraintsChooseAModeOrNameWhatNoModeMeets) {
  // cam-a is listed first and is the one expected when no camera is named. cam-b has 640x480
  // alone, and cam-w has no mode of that shape, so its pictures have to be cut.
  auto cameras = std::make_shared<TestCameras>(std::vector<TestCameras::Camera>{
      {"cam-a", "Camera A", {{1280, 720, 30}, {640, 480, 30}, {320, 240, 15}}},
      {"cam-b", "Camera B", {{640, 480, 30}}},
      {"cam-w", "Wide camera", {{1280, 720, 30}}},
  });
  VideoApp r(cameras);
  struct Case {
    const char* what;
    Json constraints;
    std::string camera;
    VideoMode opened;    // the camera's own mode
    VideoMode settings;  // what the track delivers
  };
  // Where `opened` and `settings` differ, the engine makes up the difference. For 320x180 the
  // 640x480 mode is expected, not 320x240, which would bring the rate down to 15. Half of 640x480
  // is 320x240, and cutting 60 rows leaves 180. For a maximum of 15 frames the camera likewise
  // stays at 30 and every second frame is dropped.
  const Case cases[] = {
      {"nothing asked: the browsers' 640x480 at 30", true, "cam-a", {640, 480, 30}, {640, 480, 30}},
      {"720p ideal",
       {{"width", {{"ideal", 1280}}}, {"height", {{"ideal", 720}}}},
       "cam-a",
       {1280, 720, 30},
       {1280, 720, 30}},
      {"an exact size under every mode: scaled and cut",
       {{"width", {{"exact", 320}}}, {"height", {{"exact", 180}}}},
       "cam-a",
       {640, 480, 30},
       {320, 180, 30}},
      {"a lower rate is made by dropping frames",
       {{"frameRate", {{"max", 15}}}},
       "cam-a",
       {640, 480, 30},
       {640, 480, 15}},
      {"only a width: the height follows the mode", {{"width", 640}}, "cam-a", {640, 480, 30}, {640, 480, 30}},
      {"a camera by deviceId", {{"deviceId", "cam-b"}}, "cam-b", {640, 480, 30}, {640, 480, 30}},
      {"a wide camera, nothing else asked: 640x480 cut from it",
       {{"deviceId", "cam-w"}},
       "cam-w",
       {1280, 720, 30},
       {640, 480, 30}},
  };
  for (const auto& c : cases) {
    Json t = r.camera("call-video", c.constraints);
    ASSERT_TRUE(t.is_object()) << c.what;
    EXPECT_EQ(t["settings"]["deviceId"], c.camera) << c.what;
    EXPECT_EQ(cameras->opened(c.camera), c.opened) << c.what;
    EXPECT_EQ(t["settings"]["width"], c.settings.width) << c.what;
    EXPECT_EQ(t["settings"]["height"], c.settings.height) << c.what;
    EXPECT_EQ(t["settings"]["frameRate"], c.settings.fps) << c.what;
    // The pictures are what the settings say (a view larger than any of them).
    r.ok("call-video", "rtc_track_set_view_size", {{"track", t["id"]}, {"width", 1920}, {"height", 1080}});
    auto v = r.view(t);
    std::optional<Gray> p;
    // The first pictures may date from before the view size was set, so up to five are read until
    // the width fits.
    for (int i = 0; i < 5 && (!p || p->width != c.settings.width); ++i) p = next_picture(*v);
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(std::make_pair(p->width, p->height), std::make_pair(c.settings.width, c.settings.height)) << c.what;
    // Lets the camera go before the next case. TestCameras refuses a second open while one is
    // held, so the next case with the same camera would fail.
    r.ok("call-video", "rtc_track_stop", {{"track", t["id"]}});
  }

  struct Failure {
    const char* what;
    Json constraints;
    // An empty `constraint` marks a malformed value, where just the error's name is checked.
    std::string name, constraint;
  };
  // Modes may be scaled down but not up, so a height of exactly 1080 is refused when 720 is the
  // tallest. With a minimum of 800 and a maximum of 600 there are modes wide enough, but no width
  // meets both. Values of the wrong kind give a TypeError instead.
  const Failure failures[] = {
      {"wider than any mode", {{"width", {{"min", 1920}}}}, "OverconstrainedError", "width"},
      {"an exact height no mode reaches", {{"height", {{"exact", 1080}}}}, "OverconstrainedError", "height"},
      {"faster than any mode", {{"frameRate", {{"min", 60}}}}, "OverconstrainedError", "frameRate"},
      {"a minimum over the maximum", {{"width", {{"min", 800}, {"max", 600}}}}, "OverconstrainedError", "width"},
      {"an unknown camera", {{"deviceId", {{"exact", "cam-z"}}}}, "OverconstrainedError", "deviceId"},
      {"a width that is not a number", {{"width", "wide"}}, "TypeError", ""},
      {"a negative rate", {{"frameRate", -1}}, "TypeError", ""},
  };
  for (const auto& f : failures) {
    Json e = r.fail("call-video", "rtc_get_user_media", {{"video", f.constraints}});
    EXPECT_EQ(e["name"], f.name) << f.what;
    if (!f.constraint.empty()) {
      EXPECT_EQ(e["constraint"], f.constraint) << f.what;
    }
    EXPECT_FALSE(cameras->held("cam-a")) << f.what << ": no camera is left open";
  }

  // A camera in use (here by another window) cannot be opened twice, as a V4L2 device.
  Json held = r.camera("main", {{"deviceId", {{"exact", "cam-b"}}}});
  EXPECT_EQ(r.fail("call-video", "rtc_get_user_media", {{"video", {{"deviceId", {{"exact", "cam-b"}}}}}})["name"],
            "NotReadableError");
  // A microphone that fails lets the camera of the same request go again.
  EXPECT_EQ(r.fail("call-video", "rtc_get_user_media",
                   {{"video", {{"deviceId", "cam-a"}}}, {"audio", {{"deviceId", {{"exact", "no-mic"}}}}}})["name"],
            "OverconstrainedError");
  EXPECT_FALSE(cameras->held("cam-a"));
  // Frees cam-b, which the combined request below needs to open.
  r.ok("main", "rtc_track_stop", {{"track", held["id"]}});
  Json both = r.ok("call-video", "rtc_get_user_media", {{"audio", true}, {"video", {{"deviceId", "cam-b"}}}});
  ASSERT_EQ(both["tracks"].size(), 2u);
  // The audio track comes first in the answer, although JSON objects carry no order the page could
  // rely on.
  EXPECT_EQ(both["tracks"][0]["kind"], "audio");
  EXPECT_EQ(both["tracks"][1]["kind"], "video");
  // An audio track has no pictures and so no stream URL.
  EXPECT_TRUE(both["tracks"][0]["stream"].is_null());

  // With no camera at all the error is NotFoundError, not OverconstrainedError, since no
  // constraint is to blame.
  VideoApp none(std::make_shared<TestCameras>(std::vector<TestCameras::Camera>{}));
  EXPECT_EQ(none.fail("call-video", "rtc_get_user_media", {{"video", true}})["name"], "NotFoundError");
}

TEST(RtcVideo, ApplyConstraintsChangesTheCamerasModeInPlace) {
  auto cameras = std::make_shared<TestCameras>(std::vector<TestCameras::Camera>{
      {"cam-a", "Camera A", {{1280, 720, 30}, {640, 480, 30}}},
  });
  VideoApp r(cameras);
  Json t = r.camera("call-video");
  ASSERT_TRUE(t.is_object());
  r.ok("call-video", "rtc_track_set_view_size", {{"track", t["id"]}, {"width", 1920}, {"height", 1080}});
  auto v = r.view(t);

  Json hd = r.ok("call-video", "rtc_track_apply_constraints",
                 {{"track", t["id"]}, {"constraints", {{"width", {{"ideal", 1280}}}, {"height", {{"ideal", 720}}}}}});
  EXPECT_EQ(hd["track"]["id"], t["id"]);
  EXPECT_EQ(hd["track"]["settings"]["width"], 1280);
  // TestCameras notes the mode in the same place for set_mode as for open, so this also sees a
  // change made on a camera that is already open.
  EXPECT_EQ(cameras->opened("cam-a"), (VideoMode{1280, 720, 30}));
  bool seen = false;
  // Pictures of the old 640x480 size may come first on the same connection; up to 20 are read to
  // get past them.
  for (int i = 0; i < 20 && !seen; ++i)
    if (auto p = next_picture(*v)) seen = p->width == 1280 && p->height == 720;
  EXPECT_TRUE(seen) << "the same stream shows the new size";

  // Only the rate changes: the size asked for before stays.
  Json slow = r.ok("call-video", "rtc_track_apply_constraints",
                   {{"track", t["id"]}, {"constraints", {{"frameRate", {{"max", 15}}}}}});
  EXPECT_EQ(slow["track"]["settings"]["width"], 1280);
  EXPECT_EQ(slow["track"]["settings"]["frameRate"], 15);
  watch(*v, 300ms);  // pictures from before the change
  Seen after = watch(*v, 2s);
  ASSERT_GE(after.stamps.size(), 10u);
  // Starts at the largest value so that the first gap replaces it. The check for ten stamps above
  // makes sure there are gaps to measure.
  std::uint64_t shortest = UINT64_MAX;
  for (std::size_t i = 1; i < after.stamps.size(); ++i)
    shortest = std::min(shortest, after.stamps[i].time_ms - after.stamps[i - 1].time_ms);
  // The gaps are between capture times, not arrivals. A 30 fps camera makes a frame every 33 ms,
  // and keeping every second one spaces them about 67 ms apart. The limit of 45 lies between the
  // two, so it allows some jitter but still catches two neighbouring frames.
  EXPECT_GE(shortest, 45u) << "frames of a 30 fps camera are dropped down to 15 a second";

  Json e = r.fail("call-video", "rtc_track_apply_constraints",
                  {{"track", t["id"]}, {"constraints", {{"deviceId", {{"exact", "cam-z"}}}}}});
  EXPECT_EQ(e["name"], "OverconstrainedError");
  EXPECT_EQ(e["constraint"], "deviceId");
  EXPECT_EQ(r.fail("call-video", "rtc_track_apply_constraints",
                   {{"track", t["id"]}, {"constraints", {{"width", {{"min", 4000}}}}}})["constraint"],
            "width");
  EXPECT_TRUE(next_picture(*v)) << "a refused change leaves the track running";
}

TEST(RtcVideo, AnUnpluggedCameraEndsItsTrackAndAPageResetFreesTheCamera) {
  auto cameras = std::make_shared<TestCameras>(std::vector<TestCameras::Camera>{
      {"cam-a", "Camera A", {{640, 480, 30}}},
      {"cam-b", "Camera B", {{640, 480, 30}}},
  });
  VideoApp r(cameras);
  Json a = r.camera("call-video", {{"deviceId", {{"exact", "cam-a"}}}});
  Json b = r.camera("call-video", {{"deviceId", {{"exact", "cam-b"}}}});
  auto va = r.view(a), vb = r.view(b);
  // Makes sure cam-a is really delivering before it is unplugged.
  ASSERT_TRUE(next_picture(*va));

  // Removes the camera from the list and calls the change callback on this thread, after letting
  // go of the lock so that the callback may list the cameras again. The pattern behind the open
  // capture keeps running, so the track can end just because the engine reacts to that callback.
  cameras->unplug("cam-a");
  EXPECT_TRUE(r.wait([&] { return r.has_track_event("call-video", a["id"], "ended"); }, 5s));
  EXPECT_TRUE(r.wait([&] { return !r.events("main", "rtc:devicechange").empty(); }, 2s)) << "every window is told";
  EXPECT_TRUE(va->wait_end(3s));
  // The flag is cleared by the destructor of the capture object, so this shows that the engine has
  // let the camera go and not merely reported its track as ended.
  EXPECT_FALSE(cameras->held("cam-a"));
  EXPECT_FALSE(r.has_track_event("call-video", b["id"], "ended"));
  EXPECT_TRUE(next_picture(*vb)) << "the other camera goes on";
  std::set<std::string> listed;
  for (const auto& d : r.ok("main", "rtc_enumerate_devices"))
    if (d["kind"] == "videoinput") listed.insert(d["deviceId"].get<std::string>());
  EXPECT_EQ(listed, std::set<std::string>{"cam-b"});

  // The call window closes: its camera is free again at once, for its next page too.
  r.t.app->headless_window("call-video")->reload();
  // Nobody stopped the track here; reloading the page has to close its stream.
  EXPECT_TRUE(vb->wait_end(3s));
  EXPECT_TRUE(r.wait([&] { return !cameras->held("cam-b"); }, 3s));
  // This open would be refused if the old page's capture still held cam-b.
  Json again = r.camera("call-video", {{"deviceId", {{"exact", "cam-b"}}}});
  ASSERT_TRUE(again.is_object());
  EXPECT_TRUE(next_picture(*r.view(again)));
}

TEST(RtcVideo, ACallCarriesTheCameraAtItsSizeAndRateWithTheVideoStatistics) {
  VideoApp r;
  VideoCall c{r, {r, "main"}, {r, "call-video"}};
  ASSERT_TRUE(connect_video(c, mode_constraints(640, 360, 30), [&](const std::string& t, const Json& info) {
    // On a loaded machine the encoder may lower the rate, never the size the test checks.
    Json params = info["sender"]["parameters"];
    // Changes one field of the parameters read from the transceiver and sends the whole object
    // back.
    params["degradationPreference"] = "maintain-resolution";
    c.a.ok("rtc_sender_set_parameters", {{"pc", c.a.pc}, {"transceiver", t}, {"parameters", params}});
  }));
  EXPECT_EQ(c.remote["kind"], "video");
  // A remote track starts muted and is unmuted once media arrives, which the wait below looks for.
  EXPECT_EQ(c.remote["muted"], true);
  EXPECT_EQ(c.remote["stream"].get<std::string>().rfind(r.server->base() + "video/", 0), 0u);
  EXPECT_TRUE(r.wait([&] { return r.has_track_event(c.b.label, c.remote["id"], "unmute"); }, 10s));

  // Asks for the full size the camera sends; a smaller view would bring scaled pictures and the
  // size checks below could not pass.
  c.b.ok("rtc_track_set_view_size", {{"track", c.remote["id"]}, {"width", 640}, {"height", 360}});
  auto v = r.view(c.remote);
  ASSERT_EQ(v->status(), 200);
  // The encoder starts low and climbs: the size the camera sends is reached within seconds.
  ASSERT_TRUE(r.wait(
      [&] {
        auto p = next_picture(*v, 1s);
        return p && p->width == 640 && p->height == 360;
      },
      10s));
  // The counters run from the start of the call, so two snapshots around the watch are subtracted.
  // That leaves out the slower seconds in which the encoder was climbing.
  Json before = c.stats(c.b);
  auto t0 = std::chrono::steady_clock::now();
  Seen seen = watch(*v, 3s);
  Json after = c.stats(c.b);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_GE(seen.stamps.size(), 20u);
  for (std::size_t i = 1; i < seen.stamps.size(); ++i) EXPECT_GT(seen.stamps[i].frame, seen.stamps[i - 1].frame);
  std::vector<std::int64_t> delays = seen.delays_ms;
  // The median keeps a few late pictures on a busy machine from deciding the result.
  std::sort(delays.begin(), delays.end());
  std::int64_t median = delays[delays.size() / 2];
  std::printf("glass-to-glass (capture to picture at the far end): median %lld ms over %zu pictures\n",
              static_cast<long long>(median), delays.size());
  EXPECT_LT(median, 1000);

  // Both pointers go into `before` and `after`, which therefore have to stay alive to the end of
  // these checks.
  const Json* in0 = record(before, "inbound-rtp", "video");
  const Json* in1 = record(after, "inbound-rtp", "video");
  ASSERT_TRUE(in0 && in1);
  // With 90 more frames decoded over 3 s this gives 30. The limit of 20 leaves room for frames
  // dropped under load.
  double decoded_fps = ((*in1)["framesDecoded"].get<double>() - (*in0)["framesDecoded"].get<double>()) / secs;
  std::printf("frames decoded at the far end: %.1f a second\n", decoded_fps);
  EXPECT_GT(decoded_fps, 20) << "a 30 fps camera arrives at about its rate";
  EXPECT_EQ((*in1)["frameWidth"], 640);
  EXPECT_EQ((*in1)["frameHeight"], 360);
  // Checks that the fields are there and not their values, which vary from run to run.
  for (const char* name : {"framesPerSecond", "freezeCount", "pauseCount", "totalFreezesDuration",
                           "totalPausesDuration", "pliCount", "nackCount", "jitter"})
    EXPECT_TRUE(in1->contains(name)) << "inbound-rtp video has " << name;
  const Json* codec = by_id(after, (*in1)["codecId"]);
  ASSERT_TRUE(codec);
  EXPECT_EQ((*codec)["mimeType"], "video/VP8") << "the default is VP8";

  Json sent = c.stats(c.a);
  const Json* out = record(sent, "outbound-rtp", "video");
  ASSERT_TRUE(out);
  for (const char* name : {"targetBitrate", "qualityLimitationReason", "framesPerSecond", "frameWidth", "frameHeight",
                           "hugeFramesSent", "pliCount", "nackCount"})
    EXPECT_TRUE(out->contains(name)) << "outbound-rtp video has " << name;
  // Has to be an ASSERT: reading a missing key of a const Json with [] is undefined, so the lines
  // below may not run without it.
  ASSERT_TRUE(out->contains("qualityLimitationDurations"));
  EXPECT_TRUE((*out)["qualityLimitationDurations"].is_object());
  EXPECT_TRUE((*out)["qualityLimitationDurations"].contains("bandwidth"));

  // The content hint reaches the encoder: screen content for "detail", camera content again after.
  auto content = [&] {
    // Takes new statistics on each call, so the waits below see the encoder change. A record
    // without a contentType gives "", which is why the return to camera content is checked as "not
    // screenshare".
    Json stats = c.stats(c.a);
    const Json* o = record(stats, "outbound-rtp", "video");
    return o ? o->value("contentType", "") : std::string("?");
  };
  c.a.ok("rtc_track_set_content_hint", {{"track", c.camera["id"]}, {"hint", "detail"}});
  EXPECT_TRUE(r.wait([&] { return content() == "screenshare"; }, 5s));
  c.a.ok("rtc_track_set_content_hint", {{"track", c.camera["id"]}, {"hint", "motion"}});
  EXPECT_TRUE(r.wait([&] { return content() != "screenshare"; }, 5s));

  // The remote track's stream ends with its peer connection.
  c.b.ok("rtc_pc_close", {{"pc", c.b.pc}});
  EXPECT_TRUE(v->wait_end(3s));
}

TEST(RtcVideo, TheAnswerKeepsTheOfferersVideoCodec) {
  VideoApp r;
  std::set<std::string> offered;
  Json caps = r.ok("main", "rtc_capabilities", {{"kind", "video"}});
  // A set, because a mime type may be listed several times, as H264 is for its profiles.
  for (const auto& c : caps["codecs"]) offered.insert(c["mimeType"].get<std::string>());
  for (const char* mime : {"video/VP8", "video/VP9", "video/H264"})
    EXPECT_TRUE(offered.count(mime)) << mime << " is offered";
  EXPECT_FALSE(offered.count("video/AV1"));

  // VP8 is the default, so the VP9 and H264 rounds are the ones that show the preference at work.
  // Each round builds new peer connections in the same two windows.
  for (const std::string mime : {"video/VP9", "video/H264", "video/VP8"}) {
    VideoCall c{r, {r, "main"}, {r, "call-video"}};
    ASSERT_TRUE(connect_video(c, mode_constraints(320, 240, 30), [&](const std::string& t, const Json&) {
      Json caps = c.a.ok("rtc_capabilities", {{"kind", "video"}})["codecs"];
      Json prefs = Json::array(), rest = Json::array();
      // Moves every entry of the wanted codec to the front and keeps the others in their order:
      // VP8, VP9, H264 becomes VP9, VP8, H264. The loop's `c` hides the call for the length of the
      // loop; on the line that sets the preferences, `c` is the call again.
      for (const auto& c : caps) (c["mimeType"] == mime ? prefs : rest).push_back(c);
      for (const auto& c : rest) prefs.push_back(c);
      c.a.ok("rtc_transceiver_set_codec_preferences", {{"pc", c.a.pc}, {"transceiver", t}, {"codecs", prefs}});
    })) << mime;
    std::string got;
    double decoded = 0;
    // The wait's result is not used: `got` and `decoded` keep the last values seen, so the checks
    // below say which codec arrived and how many frames were decoded.
    r.wait(
        [&] {
          Json s = c.stats(c.b);
          const Json* in = record(s, "inbound-rtp", "video");
          // The inbound record can exist before it names a codec, so the wait goes on until
          // codecId appears.
          if (!in || !in->contains("codecId")) return false;
          const Json* codec = by_id(s, (*in)["codecId"]);
          got = codec ? codec->value("mimeType", "") : "";
          decoded = in->value("framesDecoded", 0.0);
          return decoded >= 10;
        },
        10s);
    EXPECT_EQ(got, mime);
    EXPECT_GE(decoded, 10) << mime << " pictures decode at the far end";
    // Ends both connections and the camera track, so that the next codec starts from a new capture
    // and its statistics come from its own connection.
    c.a.ok("rtc_pc_close", {{"pc", c.a.pc}});
    c.b.ok("rtc_pc_close", {{"pc", c.b.pc}});
    c.a.ok("rtc_track_stop", {{"track", c.camera["id"]}});
  }
}

}  // namespace
