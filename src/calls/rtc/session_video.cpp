// The session's video: getUserMedia's cameras, getDisplayMedia's screens and windows, the picture
// streams of video tracks, their constraints and view sizes, and cameras that come and go.
#include <algorithm>
#include <cmath>

#include "calls/rtc/desktop.h"
#include "calls/rtc/records.h"
#include "calls/rtc/runtime.h"
#include "calls/rtc/session.h"
#include "calls/rtc/video_track.h"
#include "rtc_base/helpers.h"

namespace velmora::calls::rtc {

// A screen or window whose first frame has not come yet: its track is registered then.
struct PendingDisplay {
  // The window and the page that asked; drop_pending_displays compares its epoch to tell whether
  // that page is gone.
  Owner owner;
  AnswerPtr answer;
  std::unique_ptr<TrackEntry> entry;
};

namespace {

constexpr double kDisplayFps = 30, kDisplayFpsMax = 60;
constexpr int kViewSizeMax = 8192;

// An exact rate wins, then the ideal held under max, then max or ideal alone, then the default.
// With max 15 and ideal 30 the result is 15; an exact 120 comes back as 60 through the clamp.
double display_fps(const VideoRequest& r) {
  const NumberRange& f = r.frame_rate;
  double fps = f.exact ? *f.exact : f.max ? std::min(*f.max, f.ideal.value_or(*f.max)) : f.ideal.value_or(kDisplayFps);
  return std::clamp(fps, 1.0, kDisplayFpsMax);
}

// A screen keeps its own size unless the page caps it.
int display_limit(const NumberRange& r) {
  // An ideal size also acts as a cap when there is neither exact nor max; 0 means the page set
  // none.
  auto v = r.exact ? r.exact : r.max ? r.max : r.ideal;
  return v ? static_cast<int>(*v) : 0;
}

CaptureSource::Output camera_output(const VideoMode& out, bool makes_any) {
  // The test pattern is made at the delivered mode; a camera's frames are cut down to it.
  if (makes_any) return {};
  return {out.width, out.height, true, out.fps};
}

int view_side(const Json& args, const char* key) {
  const Json* v = member(args, key);
  // NaN and infinity are refused here because they would pass through round and have no defined
  // conversion to int.
  if (!v || !v->is_number() || !std::isfinite(v->get<double>()))
    throw type_error(std::string("`") + key + "` must be a number");
  double n = std::round(v->get<double>());
  // The range is checked after rounding: 0.5 becomes 1 and passes, 0.4 becomes 0 and throws. It
  // also keeps the cast below within int.
  if (n < 1 || n > kViewSizeMax)
    throw DomError("RangeError", std::string("`") + key + "` must be between 1 and " + std::to_string(kViewSizeMax));
  return static_cast<int>(n);
}

}  // namespace

::rtc::Thread* Session::desktop_thread() {
  // Started at the first listing and kept for the next ones. There is no lock because only the
  // signaling thread gets here.
  if (!desktop_thread_) {
    desktop_thread_ = ::rtc::Thread::Create();
    desktop_thread_->SetName("velmora-rtc-desk", nullptr);
    desktop_thread_->Start();
  }
  return desktop_thread_.get();
}

void Session::add_video_state(TrackEntry& t) {
  t.video = std::make_shared<VideoTrackState>(rt_.pictures(), t.id);
  if (rt_.pictures()) t.stream = rt_.pictures()->url(t.id);
  // The captures below call this before their library track exists and attach it themselves once
  // it is made.
  if (t.track)
    t.video->attach(
        ::rtc::scoped_refptr<webrtc::VideoTrackInterface>(static_cast<webrtc::VideoTrackInterface*>(t.track.get())));
}

std::unique_ptr<TrackEntry> Session::open_camera(const Owner& who, const Json& constraints) {
  VideoRequest req = video_request(constraints);
  Cameras& cameras = rt_.cameras();
  std::vector<CameraInfo> list = cameras.list();
  if (list.empty()) throw not_found("no camera");
  auto find = [&](const std::string& id) -> const CameraInfo* {
    auto it = std::find_if(list.begin(), list.end(), [&](const CameraInfo& c) { return c.id == id; });
    return it == list.end() ? nullptr : &*it;
  };
  // Points into `list`, which therefore has to stay unchanged until the label and id are copied.
  const CameraInfo* chosen = nullptr;
  // The first id in the page's order that is plugged in wins: with exact ids a and b and only b
  // present, b is taken. A miss on exact ids is an error, while a miss on ideal ids falls through
  // to the first camera listed.
  for (const auto& id : req.exact_ids)
    if (!chosen) chosen = find(id);
  if (!req.exact_ids.empty() && !chosen)
    throw DomError("OverconstrainedError", "no camera has the requested deviceId", "deviceId");
  for (const auto& id : req.ideal_ids)
    if (!chosen) chosen = find(id);
  if (!chosen) chosen = &list.front();

  std::string failed;
  // On failure `failed` names the constraint that no mode met, and the error carries that name to
  // the page.
  auto mode = choose_mode(cameras.modes(chosen->id), req, failed);
  if (!mode) throw DomError("OverconstrainedError", "no mode of the camera meets `" + failed + "`", failed);
  VideoMode out = delivered(*mode, req);

  auto t = std::make_unique<TrackEntry>();
  // Set before add_video_state, which builds the picture state and the stream URL from the id.
  t->id = ::rtc::CreateRandomUuid();
  t->kind = "video";
  t->owner = who;
  t->label = chosen->label;
  t->device_id = chosen->id;
  t->follows_default = false;
  add_video_state(*t);
  VideoTrackState& v = *t->video;
  v.source = ::rtc::make_ref_counted<CaptureSource>(false);
  // Set before the camera opens, so that its first frames already come out at the delivered size
  // and rate.
  v.source->set_output(camera_output(out, cameras.makes_any_mode()));
  v.camera = cameras.open(chosen->id, cameras.makes_any_mode() ? out : *mode, v.source);
  // A throw from here on drops the entry, which is not in tracks_ yet, so there is nothing to
  // unregister.
  if (!v.camera) throw DomError("NotReadableError", "Could not start video source");
  auto track = rt_.factory()->CreateVideoTrack(t->id, v.source.get());
  if (!track) throw operation_error("the video track could not be made");
  t->track = track;
  v.attach(track);
  // apply_video_constraints starts from these: it merges into the request and compares the modes
  // to see whether the camera has to change.
  v.request = req;
  v.mode = *mode;
  v.out = out;
  return t;
}

void Session::apply_video_constraints(TrackEntry& t, const Json& constraints) {
  VideoTrackState& v = *t.video;
  VideoRequest next = merged(v.request, video_request(constraints));
  // A screen has no modes to choose from, so new constraints only move the rate and the size caps
  // and are not refused as overconstrained.
  if (v.desktop) {
    double fps = display_fps(next);
    int max_w = display_limit(next.width), max_h = display_limit(next.height);
    v.desktop->set_fps(fps);
    v.source->set_output({max_w, max_h, false, 0});
    auto [w, h] = v.desktop->size();
    if (w > 0) std::tie(v.out.width, v.out.height) = fit_within(w, h, max_w, max_h);
    v.out.fps = fps;
    v.request = next;
    return;
  }
  if (!v.camera) return;
  // A track stays on the camera it was opened with, so an exact list must contain that id. Ideal
  // ids for another camera are ignored.
  if (!next.exact_ids.empty() &&
      std::find(next.exact_ids.begin(), next.exact_ids.end(), t.device_id) == next.exact_ids.end())
    throw DomError("OverconstrainedError", "the track's camera cannot change", "deviceId");
  Cameras& cameras = rt_.cameras();
  std::string failed;
  auto mode = choose_mode(cameras.modes(t.device_id), next, failed);
  // Up to this throw neither the camera nor the track's stored state has been touched.
  if (!mode) throw DomError("OverconstrainedError", "no mode of the camera meets `" + failed + "`", failed);
  VideoMode out = delivered(*mode, next);
  bool makes_any = cameras.makes_any_mode();
  // The camera is disturbed only if its own mode changes. If it stays at 1280x720 and just the
  // delivered size drops to 640x360, the set_output below does the work. A source that makes any
  // mode is compared by what it delivers.
  if (makes_any ? !(out == v.out) : !(*mode == v.mode))
    if (!v.camera->set_mode(makes_any ? out : *mode)) throw DomError("NotReadableError", "The camera refused the mode");
  v.source->set_output(camera_output(out, makes_any));
  v.request = next;
  v.mode = *mode;
  v.out = out;
}

void Session::track_set_view_size(TrackEntry& t, const Json& args, AnswerPtr a) {
  int w = view_side(args, "width"), h = view_side(args, "height");
  if (!t.video) throw invalid_state("The track has no pictures");
  t.video->tap->set_view_size(w, h);
  a->ok(nullptr);
}

void Session::display_sources(const Owner&, const Json&, AnswerPtr a) {
  // X round trips and a capture per source: not on the signaling thread.
  desktop_thread()->PostTask([a] {
    // An exception here could not reach the command's caller on the other thread, so it becomes
    // the reply.
    try {
      Json out = Json::array();
      for (const auto& s : list_display_sources())
        out.push_back({{"id", s.id},
                       {"kind", s.kind},
                       {"title", s.title},
                       {"thumbnail", s.thumbnail.empty() ? Json(nullptr) : Json(s.thumbnail)}});
      a->ok({{"sources", std::move(out)}});
    } catch (const std::exception& e) {
      a->fail(operation_error(e.what()));
    }
  });
}

// Returns without a reply: the request waits in pending_displays_ until display_started answers it
// or a page reset drops it.
void Session::get_display_media(const Owner& who, const Json& args, AnswerPtr a) {
  std::string source = text_member(args, "source");
  const Json* video = member(args, "video");
  VideoRequest req = video ? video_request(*video) : VideoRequest{};

  auto t = std::make_unique<TrackEntry>();
  t->id = ::rtc::CreateRandomUuid();
  t->kind = "video";
  t->owner = who;
  t->label = source;
  add_video_state(*t);
  VideoTrackState& v = *t->video;
  v.source = ::rtc::make_ref_counted<CaptureSource>(true);
  v.source->set_output({display_limit(req.width), display_limit(req.height), false, 0});
  v.request = req;
  v.out.fps = display_fps(req);

  // The callbacks carry this number instead of a pointer, so a start that arrives after the
  // request was dropped simply finds nothing.
  const std::uint64_t key = next_display_++;
  std::weak_ptr<int> alive = alive_;
  ::rtc::Thread* signaling = rt_.signaling();
  DesktopCapture::Events events;
  // Called on the capture's thread, so it only posts. `signaling` is a copy because the session
  // may be gone by then, and `alive` is tested inside the task, on the thread the session lives
  // on, before `this` is used.
  events.started = [this, alive, signaling, key](std::optional<DomError> e) {
    signaling->PostTask([this, alive, key, e] {
      if (alive.lock()) display_started(key, e);
    });
  };
  // The id is copied since the entry moves into the pending record below.
  events.ended = [this, alive, signaling, id = t->id] {
    signaling->PostTask([this, alive, id] {
      if (alive.lock()) display_ended(id);
    });
  };
  // The capture may report before the request is stored at the end of this function; its task
  // still runs later, because this function occupies the signaling thread until then.
  v.desktop = std::make_unique<DesktopCapture>(source, v.out.fps, v.source, std::move(events));
  v.surface = v.desktop->surface();
  auto pending = std::make_shared<PendingDisplay>();
  pending->owner = who;
  pending->answer = std::move(a);
  pending->entry = std::move(t);
  pending_displays_.emplace(key, std::move(pending));
}

void Session::display_started(std::uint64_t key, std::optional<DomError> error) {
  auto it = pending_displays_.find(key);
  if (it == pending_displays_.end()) return;
  // Keeps the request alive past the erase, which comes first so that no outcome below leaves it
  // pending.
  std::shared_ptr<PendingDisplay> p = it->second;
  pending_displays_.erase(it);
  // A capture that failed goes with its entry: its thread has ended already.
  if (error) return p->answer->fail(*error);
  TrackEntry& t = *p->entry;
  VideoTrackState& v = *t.video;
  auto track = rt_.factory()->CreateVideoTrack(t.id, v.source.get());
  if (!track) return p->answer->fail(operation_error("the video track could not be made"));
  t.track = track;
  v.attach(track);
  // The size is known only now that a frame has come, so the delivered size is worked out here and
  // not in get_display_media.
  auto [w, h] = v.desktop->size();
  std::tie(v.out.width, v.out.height) =
      fit_within(w, h, display_limit(v.request.width), display_limit(v.request.height));
  // Record and id are taken before the entry is moved into the map. The track is registered before
  // the reply goes out, so a command the page sends at once finds it.
  Json info = track_info(t);
  std::string id = t.id;
  tracks_.emplace(id, std::move(p->entry));
  count_live();
  p->answer->ok({{"tracks", Json::array({std::move(info)})}});
}

void Session::display_ended(const std::string& track_id) {
  TrackEntry* t = find_track(track_id);
  // The end may be reported for a track the page has already stopped or that was never registered;
  // both are ignored.
  if (t && !t->remote && !t->ended) end_local(*t, true);
}

void Session::drop_pending_displays(const std::string& label, std::uint64_t epoch) {
  for (auto it = pending_displays_.begin(); it != pending_displays_.end();) {
    // Only older pages' requests go: a reset to epoch 3 drops those of 1 and 2 and keeps one
    // already made by page 3.
    if (it->second->owner.label == label && it->second->owner.epoch < epoch) {
      // Answered explicitly, as an Answer released without a reply would say that the engine
      // stopped.
      it->second->answer->fail(invalid_state("The page is gone"));
      it = pending_displays_.erase(it);
    } else {
      ++it;
    }
  }
}

void Session::cameras_changed() {
  out_.to_all("rtc:devicechange", Json::object());
  std::vector<CameraInfo> list = rt_.cameras().list();
  for (auto& [id, t] : tracks_) {
    // Screens have no camera and remote tracks no local device, so neither can lose one here.
    if (t->remote || t->ended || !t->video || !t->video->camera) continue;
    bool present = std::any_of(list.begin(), list.end(), [&](const CameraInfo& c) { return c.id == t->device_id; });
    // end_local must not erase the entry from tracks_, since this loop is standing on it.
    if (!present) end_local(*t, true);
  }
}

}  // namespace velmora::calls::rtc
