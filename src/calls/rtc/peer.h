// One peer connection of a window: the library's connection and its observer, stable transceiver
// ids, the PcState snapshots with their growing seq, the `rtc:pc` events in the library's order,
// and the commands on the connection, its transceivers and senders. Signaling thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/peer_connection_interface.h"
#include "calls/rtc/session.h"
#include "calls/rtc/tracks.h"

namespace velmora::calls::rtc {

class Peer : public webrtc::PeerConnectionObserver, public std::enable_shared_from_this<Peer> {
 public:
  Peer(Session& s, std::string id, Owner owner) : s_(s), id_(std::move(id)), owner_(std::move(owner)) {}
  ~Peer() override;

  // Throws the library's refusal of the configuration.
  void open(const webrtc::PeerConnectionInterface::RTCConfiguration& config);
  // As the page's close(): no events; the remote tracks end quietly.
  void close();

  const std::string& id() const { return id_; }
  const Owner& owner() const { return owner_; }
  // The PcState record now; every snapshot has a larger seq than the one before.
  Json state();
  // Every sender of `from` sends `to` instead (a local track remade with other processing).
  void swap_track(const ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& from,
                  const ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& to);

  // Commands (arguments as README.md lists them).
  void set_configuration(const Json& args, AnswerPtr a);
  void add_transceiver(const Json& args, AnswerPtr a);
  void create_offer(const Json& args, AnswerPtr a);
  void create_answer(const Json& args, AnswerPtr a);
  void set_local_description(const Json& args, AnswerPtr a);
  void set_remote_description(const Json& args, AnswerPtr a);
  void add_ice_candidate(const Json& args, AnswerPtr a);
  void restart_ice(const Json& args, AnswerPtr a);
  void get_stats(const Json& args, AnswerPtr a);
  void set_direction(const Json& args, AnswerPtr a);
  void set_codec_preferences(const Json& args, AnswerPtr a);
  void replace_track(const Json& args, AnswerPtr a);
  void set_parameters(const Json& args, AnswerPtr a);
  void set_streams(const Json& args, AnswerPtr a);

  // PeerConnectionObserver (signaling thread, in the library's order).
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
  void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnNegotiationNeededEvent(uint32_t event_id) override;
  void OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
  void OnRemoveTrack(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

 private:
  struct Transceiver {
    ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> t;
    std::string id;
    std::string track;  // the receiver's track
  };

  // The library's transceivers with their ids (new ones get the next id) and their receivers'
  // tracks registered; the remote tracks of transceivers stopped or gone end.
  void sync_transceivers();
  Transceiver& entry(const ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& t);
  ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver(const Json& args);
  Json transceiver_info(const Transceiver& e);
  // What the finished command answers: the state, and for descriptions the tracks they added.
  Json state_answer();
  Json description_answer();
  void emit(const char* type, Json fields = Json::object());
  void live() const;  // InvalidStateError once closed

  Session& s_;
  const std::string id_;
  const Owner owner_;
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  std::vector<Transceiver> transceivers_;
  std::uint64_t next_transceiver_ = 1;
  std::uint64_t seq_ = 0;
  // The library reports its own state changes while closing; the page's close() has no events.
  bool quiet_ = false;
  // `track` events since the last description command finished: that command's added tracks.
  Json added_tracks_ = Json::array();
};

}  // namespace velmora::calls::rtc
