// The registry of peer connections and tracks, capture, devices, and the commands on tracks.
#include "calls/rtc/session.h"

#include <algorithm>

#include "api/audio_options.h"
#include "calls/rtc/peer.h"
#include "calls/rtc/records.h"
#include "calls/rtc/runtime.h"
#include "calls/rtc/video_track.h"
#include "rtc_base/helpers.h"

namespace velmora::calls::rtc {

namespace {

// One audio constraint set of getUserMedia or applyConstraints.
struct AudioRequest {
  // A request with `exact_ids` fails when none of them is present. `ideal_ids` are only a
  // preference, and the default device is used when none matches.
  std::vector<std::string> exact_ids, ideal_ids;
  // Unset means the page did not mention the setting, which processing_of() treats as "keep the
  // base value" and not as off.
  std::optional<bool> echo_cancellation, noise_suppression, auto_gain_control;
};

// A boolean constraint: a value, or {exact} / {ideal}.
std::optional<bool> flag(const Json& c, const char* key) {
  const Json* v = member(c, key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_object()) {
    // `exact` is tried before `ideal`, so {exact: false, ideal: true} gives false. An object with
    // a boolean in neither counts as not given, while any other non-boolean value throws.
    for (const char* k : {"exact", "ideal"})
      if (const Json* b = member(*v, k); b && b->is_boolean()) return b->get<bool>();
    return std::nullopt;
  }
  throw type_error(std::string("`") + key + "` must be a boolean");
}

AudioRequest audio_request(const Json& c) {
  AudioRequest r;
  if (c.is_boolean()) return r;
  if (!c.is_object()) throw type_error("audio constraints must be true or an object");
  device_ids(c, r.exact_ids, r.ideal_ids);
  r.echo_cancellation = flag(c, "echoCancellation");
  r.noise_suppression = flag(c, "noiseSuppression");
  r.auto_gain_control = flag(c, "autoGainControl");
  return r;
}

// Lays the given settings over `base`. get_user_media() passes the defaults and
// track_apply_constraints() the track's current processing, so a later request that names only
// noiseSuppression leaves the other two as they were.
Processing processing_of(const AudioRequest& r, Processing base) {
  if (r.echo_cancellation) base.echo_cancellation = *r.echo_cancellation;
  if (r.noise_suppression) base.noise_suppression = *r.noise_suppression;
  if (r.auto_gain_control) base.auto_gain_control = *r.auto_gain_control;
  return base;
}

cricket::AudioOptions audio_options(const Processing& p) {
  cricket::AudioOptions o;
  o.echo_cancellation = p.echo_cancellation;
  o.noise_suppression = p.noise_suppression;
  o.auto_gain_control = p.auto_gain_control;
  // Raw audio (every processing off) also skips the high-pass filter, as in browsers.
  o.highpass_filter = p.echo_cancellation || p.noise_suppression || p.auto_gain_control;
  return o;
}

// The result points into `list`, so it holds only while that vector is alive and unchanged.
const AudioDeviceInfo* find_device(const std::vector<AudioDeviceInfo>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const AudioDeviceInfo& d) { return d.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Falls back to the first entry when none is marked as default, so null means the list is empty.
const AudioDeviceInfo* default_device(const std::vector<AudioDeviceInfo>& list) {
  auto it = std::find_if(list.begin(), list.end(), [](const AudioDeviceInfo& d) { return d.is_default; });
  return it != list.end() ? &*it : list.empty() ? nullptr : &list.front();
}

std::vector<AudioDeviceInfo> of_direction(std::vector<AudioDeviceInfo> all, bool input) {
  all.erase(std::remove_if(all.begin(), all.end(), [&](const AudioDeviceInfo& d) { return d.input != input; }),
            all.end());
  return all;
}

}  // namespace

// An answer dropped without a reply, for instance with a pending capture, still sends an error, so
// the caller is not left waiting. The exchange on `done_` lets only the first of ok(), fail() and
// this destructor respond.
Answer::~Answer() {
  if (!done_.exchange(true)) respond_(shell::Reply::error(operation_error("The call engine stopped").text()));
}

void Answer::ok(Json value) {
  if (!done_.exchange(true)) respond_(shell::Reply::json(std::move(value)));
}

void Answer::fail(const DomError& e) {
  if (!done_.exchange(true)) respond_(shell::Reply::error(e.text()));
}

Session::~Session() {
  // Set before anything is torn down: from here emit_track() and count_live() return at once, so
  // ending the tracks below sends nothing to `out_`.
  closing_ = true;
  // Captures still starting and the desktop list end first: their threads post back here.
  pending_displays_.clear();
  desktop_thread_.reset();
  for (auto& [id, p] : pcs_) p->close();
  pcs_.clear();
  for (auto& [id, t] : tracks_)
    if (t->remote)
      end_remote(*t, false);
    else
      end_local(*t, false);
}

// Throws unless the connection belongs to `who`. One closed by the same owner gives
// InvalidStateError, while another owner's is reported exactly like an id that never existed.
Peer& Session::peer(const Owner& who, const Json& args) {
  std::string id = text_member(args, "pc");
  if (auto it = pcs_.find(id); it != pcs_.end() && it->second->owner() == who) return *it->second;
  if (auto it = closed_pcs_.find(id); it != closed_pcs_.end() && it->second == who)
    throw invalid_state("The peer connection is closed");
  throw not_found("no peer connection " + id);
}

// Ended tracks are still returned while they are registered, so the commands that take a
// TrackEntry must cope with a null `track`.
TrackEntry& Session::track(const Owner& who, const Json& args) {
  std::string id = text_member(args, "track");
  auto it = tracks_.find(id);
  if (it == tracks_.end() || !(it->second->owner == who)) throw not_found("no track " + id);
  return *it->second;
}

// Stricter than track(): the entry must be local and still live, so callers can use its `track`
// without a null check.
TrackEntry& Session::local_track(const Owner& who, const std::string& id) {
  auto it = tracks_.find(id);
  if (it == tracks_.end() || it->second->remote || !(it->second->owner == who)) throw not_found("no local track " + id);
  if (it->second->ended || !it->second->track) throw invalid_state("The track has ended");
  return *it->second;
}

TrackEntry* Session::find_track(const std::string& id) {
  auto it = tracks_.find(id);
  return it == tracks_.end() ? nullptr : it->second.get();
}

TrackEntry& Session::add_remote_track(const Peer& p,
                                      const ::rtc::scoped_refptr<webrtc::RtpReceiverInterface>& receiver) {
  auto track = receiver->track();
  // Not the library's id: that is the msid the remote peer wrote, which may name any other track.
  std::string id = ::rtc::CreateRandomUuid();
  auto t = std::make_unique<TrackEntry>();
  t->id = id;
  t->kind = track->kind();
  t->remote = true;
  t->owner = p.owner();
  t->pc = p.id();
  t->track = track;
  // A remote track starts muted and stays so until first_packet() sees media arrive and sends
  // "unmute".
  t->muted = true;
  t->enabled = track->enabled();
  t->receiver = receiver;
  if (t->kind == webrtc::MediaStreamTrackInterface::kAudioKind) {
    t->ring = std::make_shared<SampleRing>();
    t->sink = std::make_unique<TrackSink>(t->ring);
    // The library gets a bare pointer to the sink, so the entry must keep it alive until
    // end_remote() has called RemoveSink().
    static_cast<webrtc::AudioTrackInterface*>(track.get())->AddSink(t->sink.get());
  } else {
    add_video_state(*t);
  }
  // The callback carries the id and not the entry, since the entry may be ended or erased by then.
  // first_packet() looks it up again and ignores a missing or ended one.
  t->first_packet = std::make_unique<FirstPacket>([this, id] { first_packet(id); });
  receiver->SetObserver(t->first_packet.get());
  return *tracks_.emplace(id, std::move(t)).first->second;
}

void Session::first_packet(const std::string& track_id) {
  TrackEntry* t = find_track(track_id);
  if (!t || t->ended) return;
  // Recorded even when the track is marked removed, though in that case it stays muted and no
  // event is sent.
  t->received = true;
  if (t->muted && !t->removed) {
    t->muted = false;
    emit_track(*t, "unmute");
  }
}

// Safe to call twice, as the second call returns at once. The order matters: the observer and the
// sink are detached from the library before the objects behind them are destroyed, and `receiver`
// and `track` are cleared only after they have been used for that.
void Session::end_remote(TrackEntry& t, bool notify) {
  if (t.ended) return;
  t.ended = true;
  t.muted = true;
  if (t.receiver) t.receiver->SetObserver(nullptr);
  if (t.sink && t.track) static_cast<webrtc::AudioTrackInterface*>(t.track.get())->RemoveSink(t.sink.get());
  t.sink.reset();
  if (t.video) t.video->stop();
  t.first_packet.reset();
  t.receiver = nullptr;
  t.track = nullptr;
  if (notify) emit_track(t, "ended");
}

void Session::end_local(TrackEntry& t, bool notify) {
  if (t.ended) return;
  t.ended = true;
  // Senders keep the track; disabled, they send silence (black), as for a stopped track. The
  // camera or screen capture stops now.
  if (t.track) t.track->set_enabled(false);
  if (t.video) t.video->stop();
  t.track = nullptr;
  // Each local microphone track owns one hold, taken in get_user_media(). Clearing the flag with
  // the release keeps holds and releases paired, and the call has to run on the worker thread,
  // which owns the audio device.
  if (t.holds_mic) {
    t.holds_mic = false;
    rt_.worker()->BlockingCall([&] { rt_.hold().release(); });
  }
  if (notify) emit_track(t, "ended");
  count_live();
}

void Session::emit_track(const TrackEntry& t, const char* type) {
  if (closing_) return;
  out_.to_owner(t.owner, "rtc:track", {{"track", t.id}, {"type", type}});
}

void Session::count_live() {
  if (closing_) return;
  std::size_t n = pcs_.size();
  // Counts connections and live local tracks. Remote tracks are left out: one connection with two
  // live local tracks and three remote ones gives 3.
  for (const auto& [id, t] : tracks_) n += !t->remote && !t->ended;
  out_.live_objects(n);
}

void Session::capabilities(const Owner&, const Json& args, AnswerPtr a) {
  auto kind = parse_kind(text_member(args, "kind"));
  if (!kind) throw type_error("`kind` must be audio or video");
  a->ok(capabilities_json(rt_.factory()->GetRtpReceiverCapabilities(*kind)));
}

void Session::pc_create(const Owner& who, const Json& args, AnswerPtr a) {
  webrtc::PeerConnectionInterface::RTCConfiguration base;
  base.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  // The page's polite side takes an offer in have-local-offer: the library rolls back first.
  base.enable_implicit_rollback = true;
  const Json* config = member(args, "config");
  auto cfg = parse_configuration(config ? *config : Json(nullptr), base);
  std::string id = "pc" + std::to_string(next_pc_++);
  auto p = std::make_shared<Peer>(*this, id, who);
  // Opened before it is registered, so if this throws, no half-made connection is left in `pcs_`.
  p->open(cfg);
  pcs_.emplace(id, p);
  count_live();
  a->ok({{"pc", id}, {"state", p->state()}});
}

// Closing an id that is not open, including one closed before, succeeds. Only an open connection
// of another owner is refused.
void Session::pc_close(const Owner& who, const Json& args, AnswerPtr a) {
  std::string id = text_member(args, "pc");
  auto it = pcs_.find(id);
  if (it != pcs_.end()) {
    if (!(it->second->owner() == who)) throw not_found("no peer connection " + id);
    // The copy keeps the peer alive past the erase, so close() runs when the registry no longer
    // lists it. The id then goes to `closed_pcs_`, where peer() finds it to tell "closed" from
    // "not found".
    std::shared_ptr<Peer> p = it->second;
    pcs_.erase(it);
    p->close();
    closed_pcs_.emplace(id, who);
    count_live();
  }
  a->ok(nullptr);
}

void Session::get_user_media(const Owner& who, const Json& args, AnswerPtr a) {
  const Json* audio = member(args, "audio");
  const Json* video = member(args, "video");
  // Absent, null and false mean not wanted. Anything else counts as wanted, and a value of the
  // wrong type is refused later by the parsing of that kind.
  auto wanted = [](const Json* v) { return v && !(v->is_boolean() && !v->get<bool>()); };
  if (!wanted(audio) && !wanted(video)) throw type_error("At least one of audio and video must be requested");
  AudioRequest req;
  if (wanted(audio)) req = audio_request(*audio);
  // The camera first: when the microphone then fails, letting it go frees the camera again.
  std::unique_ptr<TrackEntry> camera = wanted(video) ? open_camera(who, *video) : nullptr;
  if (!wanted(audio)) {
    Json info = track_info(*camera);
    tracks_.emplace(camera->id, std::move(camera));
    count_live();
    return a->ok({{"tracks", Json::array({std::move(info)})}});
  }

  std::vector<AudioDeviceInfo> inputs;
  rt_.worker()->BlockingCall([&] { inputs = of_direction(rt_.devices().list(), true); });
  if (inputs.empty()) throw not_found("no microphone");
  const AudioDeviceInfo* chosen = nullptr;
  // The first listed id that is present wins: exact ids "a" and "b" with only "b" plugged in
  // select "b".
  for (const auto& id : req.exact_ids)
    if (!chosen) chosen = find_device(inputs, id);
  if (!req.exact_ids.empty() && !chosen)
    throw DomError("OverconstrainedError", "no microphone has the requested deviceId", "deviceId");
  for (const auto& id : req.ideal_ids)
    if (!chosen) chosen = find_device(inputs, id);
  // Decided before the fallback below. It records whether the page's own choice was met; if not,
  // an empty id goes to select_input() and the track follows the default device.
  bool named = chosen != nullptr;
  if (!chosen) chosen = default_device(inputs);

  bool selected = false;
  rt_.worker()->BlockingCall([&] { selected = rt_.devices().select_input(named ? chosen->id : ""); });
  if (!selected) {
    if (!req.exact_ids.empty())
      throw DomError("OverconstrainedError", "no microphone has the requested deviceId", "deviceId");
    throw DomError("NotReadableError", "Could not start audio source");
  }

  Processing processing = processing_of(req, {});
  auto source = rt_.factory()->CreateAudioSource(audio_options(processing));
  std::string id = ::rtc::CreateRandomUuid();
  auto track = rt_.factory()->CreateAudioTrack(id, source.get());
  if (!track) throw operation_error("the audio track could not be made");
  // Taken after the device choice and the track creation, so a failure in those steps has no hold
  // to give back. From here the entry's `holds_mic` carries the duty to release it.
  bool held = false;
  rt_.worker()->BlockingCall([&] { held = rt_.hold().hold(); });
  if (!held) throw DomError("NotReadableError", "Could not start audio source");

  auto t = std::make_unique<TrackEntry>();
  t->id = id;
  t->kind = "audio";
  t->owner = who;
  t->track = track;
  t->label = chosen->label;
  t->device_id = chosen->id;
  t->follows_default = !named;
  t->processing = processing;
  t->holds_mic = true;
  // The runtime's one capture ring, shared by all local microphone tracks, whereas each remote
  // audio track gets a ring of its own.
  t->ring = rt_.mic();
  Json infos = Json::array({track_info(*t)});
  tracks_.emplace(id, std::move(t));
  if (camera) {
    infos.push_back(track_info(*camera));
    tracks_.emplace(camera->id, std::move(camera));
  }
  count_live();
  a->ok({{"tracks", std::move(infos)}});
}

void Session::enumerate_devices(const Owner&, const Json&, AnswerPtr a) {
  std::vector<AudioDeviceInfo> all;
  rt_.worker()->BlockingCall([&] { all = rt_.devices().list(); });
  Json out = Json::array();
  for (const auto& d : all)
    out.push_back(
        {{"deviceId", d.id}, {"kind", d.input ? "audioinput" : "audiooutput"}, {"label", d.label}, {"groupId", ""}});
  for (const auto& c : rt_.cameras().list())
    out.push_back({{"deviceId", c.id}, {"kind", "videoinput"}, {"label", c.label}, {"groupId", ""}});
  a->ok(std::move(out));
}

void Session::set_output_device(const Owner&, const Json& args, AnswerPtr a) {
  std::string id = text_member(args, "deviceId");
  bool ok = false;
  rt_.worker()->BlockingCall([&] {
    // An empty id skips the lookup and goes straight to select_output(). Any other must name a
    // listed output, so a microphone's id is refused here.
    if (id.empty() || find_device(of_direction(rt_.devices().list(), false), id)) ok = rt_.devices().select_output(id);
  });
  if (!ok) throw not_found("no audio output " + id);
  a->ok(nullptr);
}

void Session::track_set_enabled(TrackEntry& t, const Json& args, AnswerPtr a) {
  const Json* v = member(args, "enabled");
  if (!v || !v->is_boolean()) throw type_error("`enabled` must be a boolean");
  // Kept in the entry as well as on the library's track, because track_apply_constraints() copies
  // it to a replacement track and track_audio_samples() reads it.
  t.enabled = v->get<bool>();
  if (t.track) t.track->set_enabled(t.enabled);
  a->ok(nullptr);
}

void Session::track_stop(TrackEntry& t, const Json&, AnswerPtr a) {
  // As the page's stop(): no ended event for it.
  if (t.remote) {
    // Must come before end_remote(), which drops the entry's reference to the track.
    if (t.track) t.track->set_enabled(false);
    end_remote(t, false);
  } else {
    end_local(t, false);
  }
  a->ok(nullptr);
}

void Session::track_apply_constraints(TrackEntry& t, const Json& args, AnswerPtr a) {
  const Json* c = member(args, "constraints");
  Json constraints = c ? *c : Json::object();
  if (!constraints.is_object()) throw type_error("`constraints` must be an object");
  if (!t.remote && !t.ended && t.video) apply_video_constraints(t, constraints);
  // Remote, video and ended tracks have no audio processing to change, so the answer is just their
  // present state.
  if (t.remote || t.kind != "audio" || t.ended) return a->ok({{"track", track_info(t)}});
  AudioRequest req = audio_request(constraints);
  // The microphone cannot be switched on a live track, so exact ids must include the current one.
  // Ideal ids are not looked at here.
  if (!req.exact_ids.empty() &&
      std::find(req.exact_ids.begin(), req.exact_ids.end(), t.device_id) == req.exact_ids.end())
    throw DomError("OverconstrainedError", "the track's device cannot change", "deviceId");
  Processing next = processing_of(req, t.processing);
  if (!(next == t.processing)) {
    // The library fixes a source's processing when it is made: the same track id on a new
    // source takes the old one's place in every sender.
    auto source = rt_.factory()->CreateAudioSource(audio_options(next));
    ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> fresh = rt_.factory()->CreateAudioTrack(t.id, source.get());
    if (!fresh) throw operation_error("the audio track could not be remade");
    // A new track does not know the old one's state, so without this a track the page had disabled
    // would start sending sound again.
    fresh->set_enabled(t.enabled);
    // Track ids are only used by their owner's connections, so the swap is limited to peers with
    // the same owner. The microphone hold stays with the entry and is not taken again.
    for (auto& [id, p] : pcs_)
      if (p->owner() == t.owner) p->swap_track(t.track, fresh);
    t.track = fresh;
    t.processing = next;
  }
  a->ok({{"track", track_info(t)}});
}

void Session::track_set_content_hint(TrackEntry& t, const Json& args, AnswerPtr a) {
  std::string hint = text_member(args, "hint");
  // A hint that is not valid for this kind is ignored without an error. For audio a valid one is
  // only stored, as the library is told about video hints alone.
  if (valid_content_hint(t.kind, hint)) {
    t.content_hint = hint;
    if (t.track && t.kind == webrtc::MediaStreamTrackInterface::kVideoKind) {
      using Hint = webrtc::VideoTrackInterface::ContentHint;
      Hint h = hint == "motion"   ? Hint::kFluid
               : hint == "detail" ? Hint::kDetailed
               : hint == "text"   ? Hint::kText
                                  : Hint::kNone;
      static_cast<webrtc::VideoTrackInterface*>(t.track.get())->set_content_hint(h);
    }
  }
  a->ok(nullptr);
}

void Session::track_audio_samples(TrackEntry& t, const Json&, AnswerPtr a) {
  if (t.kind != "audio") throw invalid_state("The track has no audio");
  std::array<std::uint8_t, SampleRing::kSize> bytes;
  // 128 is the zero level of unsigned 8-bit samples, so an ended or disabled track reads as
  // silence.
  bytes.fill(128);
  if (!t.ended && t.enabled && t.ring) bytes = t.ring->analyser_bytes();
  a->ok({{"samples", Json(std::vector<int>(bytes.begin(), bytes.end()))}});
}

// Drops what earlier epochs of a window left behind, without "ended" events. With epoch 3, objects
// of epochs 1 and 2 go and those of epoch 3 stay. Connections are closed before the tracks they
// may be sending are ended.
void Session::reset_owner(const std::string& label, std::uint64_t epoch) {
  for (auto it = pcs_.begin(); it != pcs_.end();) {
    if (it->second->owner().label == label && it->second->owner().epoch < epoch) {
      std::shared_ptr<Peer> p = it->second;
      it = pcs_.erase(it);
      p->close();
    } else {
      ++it;
    }
  }
  std::erase_if(closed_pcs_, [&](const auto& e) { return e.second.label == label && e.second.epoch < epoch; });
  drop_pending_displays(label, epoch);
  for (auto it = tracks_.begin(); it != tracks_.end();) {
    TrackEntry& t = *it->second;
    if (t.owner.label == label && t.owner.epoch < epoch) {
      if (t.remote)
        end_remote(t, false);
      else
        end_local(t, false);
      it = tracks_.erase(it);
    } else {
      ++it;
    }
  }
  count_live();
}

void Session::devices_changed() {
  out_.to_all("rtc:devicechange", Json::object());
  std::vector<AudioDeviceInfo> inputs;
  rt_.worker()->BlockingCall([&] { inputs = of_direction(rt_.devices().list(), true); });
  const AudioDeviceInfo* fallback = default_device(inputs);
  for (auto& [id, t] : tracks_) {
    if (t->remote || t->ended || t->kind != "audio") continue;
    // A track on the default device moves its id and label to the new default and stays live. With
    // no microphone left `fallback` is null, the lookup below fails too, and the track ends.
    if (t->follows_default && fallback) {
      t->device_id = fallback->id;
      t->label = fallback->label;
    } else if (!find_device(inputs, t->device_id)) {
      // Ends the track with an "ended" event but leaves the entry in `tracks_`, so the loop's
      // iterator stays valid and later commands can still find it.
      end_local(*t, true);
    }
  }
}

}  // namespace velmora::calls::rtc
