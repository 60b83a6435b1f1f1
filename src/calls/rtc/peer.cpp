// A peer connection: its commands, its snapshots and its events.
#include "calls/rtc/peer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "calls/rtc/records.h"
#include "calls/rtc/runtime.h"

namespace velmora::calls::rtc {

namespace {

using PC = webrtc::PeerConnectionInterface;

// Adapts the library's create observer to one callable: success passes the description with an OK
// error, failure passes null with the reason, so the callable must check the error before it
// touches the description.
class CreateDone : public webrtc::CreateSessionDescriptionObserver {
 public:
  using Fn = std::function<void(std::unique_ptr<webrtc::SessionDescriptionInterface>, webrtc::RTCError)>;
  explicit CreateDone(Fn fn) : fn_(std::move(fn)) {}
  // The observer owns the raw pointer from here on. Wrapping it before the call frees it even when
  // the callable ignores it.
  void OnSuccess(webrtc::SessionDescriptionInterface* d) override {
    fn_(std::unique_ptr<webrtc::SessionDescriptionInterface>(d), webrtc::RTCError::OK());
  }
  void OnFailure(webrtc::RTCError e) override { fn_(nullptr, std::move(e)); }

 private:
  Fn fn_;
};

class LocalDone : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit LocalDone(std::function<void(webrtc::RTCError)> fn) : fn_(std::move(fn)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError e) override { fn_(std::move(e)); }

 private:
  std::function<void(webrtc::RTCError)> fn_;
};

class RemoteDone : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit RemoteDone(std::function<void(webrtc::RTCError)> fn) : fn_(std::move(fn)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError e) override { fn_(std::move(e)); }

 private:
  std::function<void(webrtc::RTCError)> fn_;
};

class StatsDone : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsDone(std::function<void(const webrtc::RTCStatsReport&)> fn) : fn_(std::move(fn)) {}
  void OnStatsDelivered(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>& r) override { fn_(*r); }

 private:
  std::function<void(const webrtc::RTCStatsReport&)> fn_;
};

// Runs the end of a command inside a library callback: nothing may be thrown back into it.
template <class F>
void finish(const AnswerPtr& a, F&& f) noexcept {
  // The command's answer is the only way out for an error here. A DomError goes to the page as it
  // is, and other standard exceptions become an operation error with their text. The function is
  // noexcept, so an exception of a type not caught below would end the process.
  try {
    f();
  } catch (const DomError& e) {
    a->fail(e);
  } catch (const std::exception& e) {
    a->fail(operation_error(e.what()));
  }
}

// For observer events, which have no command answer to fail: the error is logged with the event's
// name and that event is lost, while the connection goes on.
template <class F>
void quietly(const char* where, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: rtc event %s: %s\n", where, e.what());
  }
}

// Shared by live(), for commands that arrive after the close, and by the description callbacks,
// for a close that came while the library was still working.
const DomError kGone = invalid_state("The peer connection is closed");

// Stream ids go into the SDP's msid lines: tokens only.
std::vector<std::string> stream_ids(const Json& args) {
  std::vector<std::string> ids = texts_member(args, "streams");
  static const char kTokenPunct[] = "!#$%&'*+-.^_`{|}~";
  for (const auto& id : ids) {
    // An empty id, one of 65 characters or one with a space fails. The cast matters because
    // isalnum is undefined for negative char values, which UTF-8 bytes can be.
    bool token = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(kTokenPunct, c);
    });
    if (!token) throw type_error("a stream id must be a token of at most 64 characters");
  }
  return ids;
}

}  // namespace

// The library holds this object as its observer by plain pointer, so the connection is closed
// before the object goes. After an explicit close() this does nothing. The session must still
// exist, since close() uses it.
Peer::~Peer() {
  close();
}

// On a refusal pc_ stays null, so the peer then behaves as a closed one: live() throws and close()
// returns at once.
void Peer::open(const PC::RTCConfiguration& config) {
  webrtc::PeerConnectionDependencies deps(this);
  auto r = s_.runtime().factory()->CreatePeerConnectionOrError(config, std::move(deps));
  if (!r.ok()) throw from_rtc_error(r.error());
  pc_ = r.MoveValue();
}

void Peer::close() {
  if (!pc_) return;
  // Set before Close(), which can call the observer from inside the call; emit() then drops those
  // events. The tracks are ended while transceivers_ still names them, and the list is cleared
  // last.
  quiet_ = true;
  for (auto& e : transceivers_)
    if (TrackEntry* t = s_.find_track(e.track)) s_.end_remote(*t, false);
  pc_->Close();
  pc_ = nullptr;
  transceivers_.clear();
}

void Peer::live() const {
  if (!pc_) throw kGone;
}

// Finds the entry by the library object's identity, or makes one and registers its receiver's
// track with the session. Ids run "t1", "t2" and so on and are not reused after an entry is
// erased, because the counter only grows. The reference points into a vector, so a later entry()
// or sync_transceivers() can invalidate it; copy what you need first.
Peer::Transceiver& Peer::entry(const ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& t) {
  for (auto& e : transceivers_)
    if (e.t.get() == t.get()) return e;
  Transceiver e{t, "t" + std::to_string(next_transceiver_++), s_.add_remote_track(*this, t->receiver()).id};
  transceivers_.push_back(std::move(e));
  return transceivers_.back();
}

// Needs an open connection; state() and transceiver() call live() first. New transceivers get
// their entries before the loop looks for old ones to drop.
void Peer::sync_transceivers() {
  auto current = pc_->GetTransceivers();
  for (const auto& t : current) entry(t);
  for (auto it = transceivers_.begin(); it != transceivers_.end();) {
    // A stopped transceiver that the library still lists keeps its entry and id, so its track
    // reaches end_remote again on later syncs for as long as the session finds it. One no longer
    // listed has its track ended and its entry erased.
    bool listed = std::any_of(current.begin(), current.end(), [&](const auto& t) { return t.get() == it->t.get(); });
    if (!listed || it->t->stopped())
      if (TrackEntry* t = s_.find_track(it->track)) s_.end_remote(*t, !quiet_);
    it = listed ? it + 1 : transceivers_.erase(it);
  }
}

::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> Peer::transceiver(const Json& args) {
  live();
  std::string id = text_member(args, "transceiver");
  // Synced before the search, so that an id the library has since dropped is refused. Commands
  // that start with this lookup need no live() of their own.
  sync_transceivers();
  for (const auto& e : transceivers_)
    if (e.id == id) return e.t;
  throw not_found("no transceiver " + id + " on this peer connection");
}

// Null stands for what does not exist yet or any more: the mid and current direction before
// negotiation, the sender's track when it sends nothing, and the receiver's track once the session
// no longer knows it.
Json Peer::transceiver_info(const Transceiver& e) {
  const auto& t = e.t;
  auto sender = t->sender();
  auto sent = sender->track();
  const TrackEntry* received = s_.find_track(e.track);
  auto mid = t->mid();
  auto current = t->current_direction();
  return {{"id", e.id},
          {"mid", mid ? Json(*mid) : Json(nullptr)},
          {"kind", kind_name(t->media_type())},
          {"direction", direction_name(t->direction())},
          {"currentDirection", current ? Json(direction_name(*current)) : Json(nullptr)},
          {"stopped", t->stopped()},
          {"sender",
           {{"track", sent ? Json(sent->id()) : Json(nullptr)},
            {"parameters", send_parameters_json(sender->GetParameters())}}},
          {"receiver", {{"track", received ? track_info(*received) : Json(nullptr)}}}};
}

Json Peer::state() {
  live();
  // Must come before the list is built, since descriptions can add, stop or remove transceivers
  // without a command naming them.
  sync_transceivers();
  Json transceivers = Json::array();
  for (const auto& e : transceivers_) transceivers.push_back(transceiver_info(e));
  // Answers and events draw on this one counter, so the page can tell which of two snapshots is
  // newer however they reach it. The first one has seq 1.
  return {{"seq", ++seq_},
          {"signalingState", std::string(PC::AsString(pc_->signaling_state()))},
          {"iceGatheringState", std::string(PC::AsString(pc_->ice_gathering_state()))},
          {"iceConnectionState", std::string(PC::AsString(pc_->standardized_ice_connection_state()))},
          {"connectionState", std::string(PC::AsString(pc_->peer_connection_state()))},
          {"localDescription", description_json(pc_->local_description())},
          {"remoteDescription", description_json(pc_->remote_description())},
          {"transceivers", std::move(transceivers)}};
}

Json Peer::state_answer() {
  return {{"state", state()}};
}

Json Peer::description_answer() {
  // Takes the collected tracks and leaves an empty list, so the next description command does not
  // report them again.
  Json tracks = std::exchange(added_tracks_, Json::array());
  return {{"state", state()}, {"tracks", std::move(tracks)}};
}

// Sends an event to the owner with a fresh snapshot. The keys pc, seq, type and state are set here
// and replace any the caller passed under those names.
void Peer::emit(const char* type, Json fields) {
  if (quiet_ || !pc_) return;
  Json st = state();
  fields["pc"] = id_;
  // Read before the snapshot is moved into the fields below; afterwards `st` no longer holds it.
  fields["seq"] = st["seq"];
  fields["type"] = type;
  fields["state"] = std::move(st);
  s_.outbox().to_owner(owner_, "rtc:pc", fields);
}

// A closed peer is skipped without an error, unlike in the commands. `from` must not be null: a
// null pointer would match the senders that have no track.
void Peer::swap_track(const ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& from,
                      const ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& to) {
  if (!pc_) return;
  for (const auto& sender : pc_->GetSenders())
    if (sender->track().get() == from.get()) sender->SetTrack(to.get());
}

// As in the other commands, bad input and immediate refusals are thrown to the caller before the
// answer is used; `a` is completed here only on success.
void Peer::set_configuration(const Json& args, AnswerPtr a) {
  live();
  const Json* config = member(args, "config");
  auto next = parse_configuration(config ? *config : Json(nullptr), pc_->GetConfiguration());
  webrtc::RTCError e = pc_->SetConfiguration(next);
  if (!e.ok()) throw from_rtc_error(e);
  a->ok(state_answer());
}

void Peer::add_transceiver(const Json& args, AnswerPtr a) {
  live();
  webrtc::RtpTransceiverInit init;
  init.direction = parse_direction(member(args, "direction"));
  init.stream_ids = stream_ids(args);
  webrtc::RTCErrorOr<::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> r;
  // A `track` wins over a `kind` given with it. The track must belong to this window, as the
  // lookup goes by owner.
  if (const Json* track = member(args, "track")) {
    if (!track->is_string()) throw type_error("`track` must be a track id");
    TrackEntry& t = s_.local_track(owner_, track->get<std::string>());
    r = pc_->AddTransceiver(t.track, init);
  } else {
    // A missing or non-string kind goes to the parser as an empty text, so get() is not called on
    // the wrong JSON type.
    auto kind = parse_kind(
        member(args, "kind") && member(args, "kind")->is_string() ? member(args, "kind")->get<std::string>() : "");
    if (!kind) throw type_error("either `track` or `kind` (audio or video) is needed");
    r = pc_->AddTransceiver(*kind, init);
  }
  if (!r.ok()) throw from_rtc_error(r.error());
  // Copied out before state() runs, because its sync may change the vector that entry()'s
  // reference points into.
  std::string id = entry(r.value()).id;
  a->ok({{"transceiver", id}, {"state", state()}});
}

void Peer::create_offer(const Json& args, AnswerPtr a) {
  live();
  PC::RTCOfferAnswerOptions options;
  if (const Json* restart = member(args, "iceRestart")) {
    if (!restart->is_boolean()) throw type_error("`iceRestart` must be a boolean");
    options.ice_restart = restart->get<bool>();
  }
  // The callback holds the answer but not the peer, so it can complete even after the peer is
  // gone. The library takes its own reference to the observer during the call; the temporary one
  // ends with the statement.
  pc_->CreateOffer(::rtc::make_ref_counted<CreateDone>([a](auto desc, webrtc::RTCError e) {
                     finish(a, [&] {
                       if (!e.ok()) throw from_rtc_error(e);
                       a->ok(description_json(desc.get()));
                     });
                   }).get(),
                   options);
}

void Peer::create_answer(const Json&, AnswerPtr a) {
  live();
  pc_->CreateAnswer(::rtc::make_ref_counted<CreateDone>([a](auto desc, webrtc::RTCError e) {
                      finish(a, [&] {
                        if (!e.ok()) throw from_rtc_error(e);
                        a->ok(description_json(desc.get()));
                      });
                    }).get(),
                    PC::RTCOfferAnswerOptions());
}

void Peer::set_local_description(const Json& args, AnswerPtr a) {
  live();
  // A weak reference, because the result may come after the peer was closed or destroyed, and a
  // pending operation should not keep it alive.
  std::weak_ptr<Peer> self = weak_from_this();
  auto done = ::rtc::make_ref_counted<LocalDone>([self, a](webrtc::RTCError e) {
    finish(a, [&] {
      auto p = self.lock();
      // Checked before the library's error, so a close in the meantime is reported as a closed
      // connection whatever the operation's outcome was.
      if (!p || !p->pc_) throw kGone;
      if (!e.ok()) {
        // Tracks collected for a failed description are dropped; otherwise the next successful
        // command would answer with them.
        p->added_tracks_ = Json::array();
        throw from_rtc_error(e);
      }
      a->ok(p->description_answer());
    });
  });
  const Json* d = member(args, "description");
  // A description without SDP is the one the signaling state calls for, as without one at all.
  const Json* sdp = d ? member(*d, "sdp") : nullptr;
  // {"type":"offer"} and {"type":"offer","sdp":""} both take the implicit form, while
  // {"type":"rollback"} is passed on, since a rollback has no SDP but must reach the library by
  // its type. An sdp that is not a string is also passed on, for parse_description to judge.
  bool implicit = !d || ((!sdp || (sdp->is_string() && sdp->get<std::string>().empty())) &&
                         !(member(*d, "type") && *member(*d, "type") == "rollback"));
  if (implicit)
    pc_->SetLocalDescription(done);
  else
    pc_->SetLocalDescription(parse_description(*d), done);
}

void Peer::set_remote_description(const Json& args, AnswerPtr a) {
  live();
  const Json* d = member(args, "description");
  // Unlike the local side there is no implicit form: the library cannot make up what the other
  // side sent.
  if (!d) throw type_error("`description` is needed");
  auto desc = parse_description(*d);
  std::weak_ptr<Peer> self = weak_from_this();
  pc_->SetRemoteDescription(std::move(desc), ::rtc::make_ref_counted<RemoteDone>([self, a](webrtc::RTCError e) {
                              finish(a, [&] {
                                auto p = self.lock();
                                if (!p || !p->pc_) throw kGone;
                                if (!e.ok()) {
                                  p->added_tracks_ = Json::array();
                                  throw from_rtc_error(e);
                                }
                                // OnTrack has collected the tracks reported before this
                                // completion, so the answer can list them together with the state
                                // after the description.
                                a->ok(p->description_answer());
                              });
                            }));
}

void Peer::add_ice_candidate(const Json& args, AnswerPtr a) {
  live();
  const Json* c = member(args, "candidate");
  std::unique_ptr<webrtc::IceCandidateInterface> candidate = c ? parse_candidate(*c) : nullptr;
  if (!candidate) {
    // The end of candidates: the library has nothing to do with it.
    if (!pc_->remote_description()) throw invalid_state("The remote description was null");
    a->ok(nullptr);
    return;
  }
  pc_->AddIceCandidate(std::move(candidate), [a](webrtc::RTCError e) {
    finish(a, [&] {
      if (e.ok()) return a->ok(nullptr);
      // A wrong state keeps the library's own error; the other failures become one operation error
      // with the library's message added.
      if (e.type() == webrtc::RTCErrorType::INVALID_STATE) throw from_rtc_error(e);
      throw operation_error("Error processing ICE candidate: " + std::string(e.message()));
    });
  });
}

void Peer::restart_ice(const Json&, AnswerPtr a) {
  live();
  // This only marks the connection: new ICE credentials come with the next offer, which the
  // library asks for through negotiationneeded. Hence the immediate answer, without a snapshot.
  pc_->RestartIce();
  a->ok(nullptr);
}

void Peer::get_stats(const Json&, AnswerPtr a) {
  live();
  pc_->GetStats(::rtc::make_ref_counted<StatsDone>([a](const webrtc::RTCStatsReport& r) {
                  // The conversion runs inside finish(), so a report that cannot be converted
                  // fails the command instead of throwing into the library.
                  finish(a, [&] { a->ok(browser_stats(r.ToJson())); });
                }).get());
}

void Peer::set_direction(const Json& args, AnswerPtr a) {
  auto t = transceiver(args);
  // A missing direction is refused here, whereas add_transceiver hands it to parse_direction as
  // null.
  if (!member(args, "direction")) throw type_error("`direction` is needed");
  webrtc::RTCError e = t->SetDirectionWithError(parse_direction(member(args, "direction")));
  if (!e.ok()) throw from_rtc_error(e);
  a->ok(state_answer());
}

void Peer::set_codec_preferences(const Json& args, AnswerPtr a) {
  auto t = transceiver(args);
  const Json* codecs = member(args, "codecs");
  if (!codecs) throw type_error("`codecs` is needed");
  // The page's list is parsed against what this library can receive for the transceiver's kind.
  auto prefs = parse_codec_preferences(*codecs, s_.runtime().factory()->GetRtpReceiverCapabilities(t->media_type()));
  webrtc::RTCError e = t->SetCodecPreferences(prefs);
  if (!e.ok()) throw from_rtc_error(e);
  a->ok(state_answer());
}

void Peer::replace_track(const Json& args, AnswerPtr a) {
  auto t = transceiver(args);
  if (t->stopped()) throw invalid_state("The transceiver is stopped");
  ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
  // Without a `track` the pointer stays null, and SetTrack(null) makes the sender stop sending
  // without renegotiation.
  if (const Json* id = member(args, "track")) {
    if (!id->is_string()) throw type_error("`track` must be a track id or null");
    track = s_.local_track(owner_, id->get<std::string>()).track;
    // Checked here to give the page a type error; SetTrack reports failure only as false.
    if (track->kind() != kind_name(t->media_type())) throw type_error("The track's kind does not match the sender's");
  }
  if (!t->sender()->SetTrack(track.get())) throw operation_error("The track could not be replaced");
  a->ok(state_answer());
}

void Peer::set_parameters(const Json& args, AnswerPtr a) {
  auto t = transceiver(args);
  if (t->stopped()) throw invalid_state("The transceiver is stopped");
  const Json* page = member(args, "parameters");
  if (!page) throw type_error("`parameters` is needed");
  auto sender = t->sender();
  // Read now, in the same task as the write: the library takes only its latest transaction.
  webrtc::RtpParameters p = sender->GetParameters();
  absl::optional<int> cap_before;
  // The cap as it was before the page's changes. The comparison below looks at the first encoding
  // only, and going from no cap to 32000 counts as a change just as 64000 to 32000 does.
  if (!p.encodings.empty()) cap_before = p.encodings[0].max_bitrate_bps;
  apply_send_parameters(*page, p);
  bool audio_cap_changed = t->media_type() == cricket::MEDIA_TYPE_AUDIO && !p.encodings.empty() &&
                           p.encodings[0].max_bitrate_bps != cap_before;
  // Video, and audio whose cap stays the same, needs just one write.
  if (!audio_cap_changed) {
    webrtc::RTCError e = sender->SetParameters(p);
    if (!e.ok()) throw from_rtc_error(e);
    return a->ok(state_answer());
  }
  // The library's audio stream hands the allocator its new limits, but clamps the allocation that
  // answers at once with the limits from before the change, so the encoder would stay at its old
  // rate until the next bandwidth estimate (seconds later). A second reconfiguration allocates
  // again with the new limits: the priority moved by the least step here and set back next.
  const double priority = p.encodings[0].bitrate_priority;
  webrtc::RtpParameters nudged = p;
  // Gives the next double above the priority: 1.0 becomes about 1.0000000000000002. The priority
  // must be above zero, or there is no step to take.
  nudged.encodings[0].bitrate_priority = std::nextafter(priority, 2 * priority);
  webrtc::RTCError e = sender->SetParameters(nudged);
  if (!e.ok()) throw from_rtc_error(e);
  // Read again because each SetParameters uses up the transaction id of the last read; writing `p`
  // a second time would be refused. The new cap is already in what comes back, so only the
  // priority is restored.
  webrtc::RtpParameters settled = sender->GetParameters();
  settled.encodings[0].bitrate_priority = priority;
  e = sender->SetParameters(settled);
  // If this second write fails, the command fails although the new cap from the first write is in
  // force.
  if (!e.ok()) throw from_rtc_error(e);
  a->ok(state_answer());
}

void Peer::set_streams(const Json& args, AnswerPtr a) {
  auto t = transceiver(args);
  if (t->stopped()) throw invalid_state("The transceiver is stopped");
  // The ids are checked before SetStreams is called, so a bad one leaves the sender's streams as
  // they were.
  t->sender()->SetStreams(stream_ids(args));
  a->ok(state_answer());
}

void Peer::OnSignalingChange(PC::SignalingState state) {
  quietly("signalingstatechange", [&] {
    // The value is the one the callback reported; the snapshot added by emit() reads the
    // connection itself.
    emit("signalingstatechange", {{"signalingState", std::string(PC::AsString(state))}});
  });
}

void Peer::OnIceGatheringChange(PC::IceGatheringState state) {
  quietly("icegatheringstatechange", [&] {
    emit("icegatheringstatechange", {{"iceGatheringState", std::string(PC::AsString(state))}});
    // Browsers mark the end of gathering with a null candidate. It follows the state event and
    // carries a later seq.
    if (state == PC::kIceGatheringComplete) emit("icecandidate", {{"candidate", nullptr}});
  });
}

void Peer::OnStandardizedIceConnectionChange(PC::IceConnectionState state) {
  quietly("iceconnectionstatechange", [&] {
    emit("iceconnectionstatechange", {{"iceConnectionState", std::string(PC::AsString(state))}});
  });
}

void Peer::OnConnectionChange(PC::PeerConnectionState state) {
  quietly("connectionstatechange", [&] {
    emit("connectionstatechange", {{"connectionState", std::string(PC::AsString(state))}});
  });
}

void Peer::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  // Turned into JSON during the call, because the candidate belongs to the library and may not
  // outlive it.
  quietly("icecandidate", [&] { emit("icecandidate", {{"candidate", candidate_json(*candidate)}}); });
}

void Peer::OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
  quietly("track", [&] {
    // Checked here as well as in emit(), because entry() and added_tracks_ would otherwise still
    // change while the peer closes.
    if (quiet_ || !pc_) return;
    std::string id = entry(transceiver).id;
    TrackEntry* t = s_.find_track(entry(transceiver).track);
    if (!t) return;
    // A track the remote side sends again: unmuted at once if media came before.
    if (t->removed) {
      t->removed = false;
      // If no media has come yet, the track stays muted here and no event is sent.
      if (t->received && t->muted) {
        t->muted = false;
        s_.emit_track(*t, "unmute");
      }
    }
    // Built after the unmute, so the record shows the track's new state.
    Json fields = {{"transceiver", id}, {"track", track_info(*t)}, {"streams", transceiver->receiver()->stream_ids()}};
    // A copy is kept for the description command's answer before the event takes the fields; the
    // snapshot that emit() adds goes into the event alone.
    added_tracks_.push_back(fields);
    emit("track", std::move(fields));
  });
}

// Removal mutes the track but does not end it, since the transceiver lives on and the remote side
// may send again. Ending is left to sync_transceivers() and close().
void Peer::OnRemoveTrack(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  quietly("removetrack", [&] {
    auto e = std::find_if(transceivers_.begin(), transceivers_.end(),
                          [&](const Transceiver& e) { return e.t->receiver().get() == receiver.get(); });
    TrackEntry* t = e == transceivers_.end() ? nullptr : s_.find_track(e->track);
    if (!t || t->ended) return;
    // Set even when the track is already muted, as OnTrack relies on it; the mute event goes out
    // only on a real change.
    t->removed = true;
    if (!t->muted) {
      t->muted = true;
      s_.emit_track(*t, "mute");
    }
  });
}

void Peer::OnNegotiationNeededEvent(uint32_t event_id) {
  // As browsers do: queued, and dropped if later operations made it stale.
  std::weak_ptr<Peer> self = weak_from_this();
  // The weak reference and the pc_ check cover a peer that is closed or destroyed before the
  // queued task runs.
  s_.runtime().signaling()->PostTask([self, event_id] {
    auto p = self.lock();
    if (!p || !p->pc_ || !p->pc_->ShouldFireNegotiationNeededEvent(event_id)) return;
    quietly("negotiationneeded", [&] { p->emit("negotiationneeded"); });
  });
}

}  // namespace velmora::calls::rtc
