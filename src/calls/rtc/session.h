// All windows' objects of one engine lifetime: peer connections by id, tracks by id, each with its
// owner; the commands' bodies; what a page reset and a device change do to them. Lives on the
// library's signaling thread and is touched only there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "calls/rtc/errors.h"
#include "calls/rtc/tracks.h"
#include "rtc_base/thread.h"
#include "shell/app.h"

namespace velmora::calls::rtc {

class Peer;
class Runtime;
struct PendingDisplay;  // session_video.cpp

// Where the objects' events go; the engine implements it (it knows the windows' pages).
class Outbox {
 public:
  virtual ~Outbox() = default;
  // To the owner's window, unless its page was reset since the object was made.
  virtual void to_owner(const Owner& owner, std::string_view event, const Json& payload) = 0;
  virtual void to_all(std::string_view event, const Json& payload) = 0;
  // Peer connections and live local tracks now; at none the factory is released a while later.
  virtual void live_objects(std::size_t count) = 0;
};

// One command's reply, sent once from whichever library callback finishes the command. A reply
// that never came when the last holder lets go says the engine stopped.
class Answer {
 public:
  Answer(shell::Responder respond, std::shared_ptr<void> lease)
      : respond_(std::move(respond)), lease_(std::move(lease)) {}
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  void ok(Json value);
  void fail(const DomError& e);

 private:
  shell::Responder respond_;
  std::shared_ptr<void> lease_;  // keeps the engine's threads alive until the reply
  std::atomic<bool> done_{false};
};
using AnswerPtr = std::shared_ptr<Answer>;

class Session {
 public:
  Session(Runtime& rt, Outbox& out) : rt_(rt), out_(out) {}
  ~Session();  // closes everything without events
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Commands not bound to one object.
  void capabilities(const Owner& who, const Json& args, AnswerPtr a);
  void pc_create(const Owner& who, const Json& args, AnswerPtr a);
  void pc_close(const Owner& who, const Json& args, AnswerPtr a);
  void get_user_media(const Owner& who, const Json& args, AnswerPtr a);
  void enumerate_devices(const Owner& who, const Json& args, AnswerPtr a);
  void set_output_device(const Owner& who, const Json& args, AnswerPtr a);
  // Commands on one track (see track()).
  void track_set_enabled(TrackEntry& t, const Json& args, AnswerPtr a);
  void track_stop(TrackEntry& t, const Json& args, AnswerPtr a);
  void track_apply_constraints(TrackEntry& t, const Json& args, AnswerPtr a);
  void track_set_content_hint(TrackEntry& t, const Json& args, AnswerPtr a);
  void track_audio_samples(TrackEntry& t, const Json& args, AnswerPtr a);
  // Video (session_video.cpp).
  void display_sources(const Owner& who, const Json& args, AnswerPtr a);
  void get_display_media(const Owner& who, const Json& args, AnswerPtr a);
  void track_set_view_size(TrackEntry& t, const Json& args, AnswerPtr a);

  // The caller's peer connection or track named by the arguments (`pc`, `track`); NotFoundError
  // for one that does not exist or is another window's, InvalidStateError for a closed one.
  Peer& peer(const Owner& who, const Json& args);
  TrackEntry& track(const Owner& who, const Json& args);

  // The page of `label` is gone: its objects older than `epoch` close, its captures stop.
  void reset_owner(const std::string& label, std::uint64_t epoch);
  // The sound server's list changed: pages are told; a track whose device went away ends, one
  // that follows the default moves with it.
  void devices_changed();
  // A camera came or went: pages are told; a track whose camera went away ends.
  void cameras_changed();

  // For the peers.
  Runtime& runtime() { return rt_; }
  Outbox& outbox() { return out_; }
  // A local track of the caller, live; NotFoundError or InvalidStateError otherwise.
  TrackEntry& local_track(const Owner& who, const std::string& id);
  // A new transceiver's receiver track (muted until media arrives).
  TrackEntry& add_remote_track(const Peer& p, const ::rtc::scoped_refptr<webrtc::RtpReceiverInterface>& receiver);
  TrackEntry* find_track(const std::string& id);
  void end_remote(TrackEntry& t, bool notify);
  void emit_track(const TrackEntry& t, const char* type);

 private:
  void end_local(TrackEntry& t, bool notify);
  void first_packet(const std::string& track_id);
  void count_live();
  // Video (session_video.cpp): a camera track for getUserMedia's constraints (not registered
  // yet), constraints on a local video track, the picture stream of a new video track, and the
  // screens and windows being started.
  std::unique_ptr<TrackEntry> open_camera(const Owner& who, const Json& constraints);
  void apply_video_constraints(TrackEntry& t, const Json& constraints);
  void add_video_state(TrackEntry& t);
  void display_started(std::uint64_t pending, std::optional<DomError> error);
  void display_ended(const std::string& track_id);
  void drop_pending_displays(const std::string& label, std::uint64_t epoch);
  ::rtc::Thread* desktop_thread();

  Runtime& rt_;
  Outbox& out_;
  std::map<std::string, std::shared_ptr<Peer>> pcs_;
  std::map<std::string, Owner> closed_pcs_;
  std::map<std::string, std::unique_ptr<TrackEntry>> tracks_;
  std::uint64_t next_pc_ = 1;
  bool closing_ = false;
  // Video: screens and windows whose first frame has not come, and the thread that lists them.
  std::map<std::uint64_t, std::shared_ptr<PendingDisplay>> pending_displays_;
  std::uint64_t next_display_ = 1;
  std::unique_ptr<::rtc::Thread> desktop_thread_;
  // Captures' threads post back to the signaling thread; their tasks check this is still there.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmora::calls::rtc
