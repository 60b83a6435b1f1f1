// The tracks a window holds: local ones it captured and the receivers' tracks of its peer
// connections, their W3C state (muted, ended, content hint) and the latest audio of each for the
// page's level meters.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "api/media_stream_interface.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device_data_observer.h"

namespace velmora::calls::rtc {

using Json = nlohmann::json;

struct VideoTrackState;  // video_track.h

// Who holds an object: a window, and which of its pages (the count of its page resets).
struct Owner {
  std::string label;
  std::uint64_t epoch = 0;
  bool operator==(const Owner& o) const { return label == o.label && epoch == o.epoch; }
};

// The latest samples of one audio stream, written by the library's audio threads.
class SampleRing {
 public:
  static constexpr std::size_t kSize = 256;
  // 16-bit interleaved frames; the first channel is kept.
  void write(const std::int16_t* data, std::size_t frames, std::size_t channels);
  // An analyser's time-domain bytes, oldest first: 128 + 127 * sample, and silence when nothing
  // arrived lately (a stream that stopped is not its last 5 ms forever).
  std::array<std::uint8_t, kSize> analyser_bytes() const;

 private:
  mutable std::mutex mu_;
  std::array<std::int16_t, kSize> buf_{};
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// What the ADM captured, before the library's processing: the local microphone's samples.
class MicObserver : public webrtc::AudioDeviceDataObserver {
 public:
  explicit MicObserver(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
  void OnCaptureData(const void* samples, size_t frames, size_t bytes_per_frame, size_t channels,
                     uint32_t rate) override;
  void OnRenderData(const void*, size_t, size_t, size_t, uint32_t) override {}

 private:
  std::shared_ptr<SampleRing> ring_;
};

// What a remote audio track plays.
class TrackSink : public webrtc::AudioTrackSinkInterface {
 public:
  explicit TrackSink(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
  ~TrackSink() override = default;
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override;

 private:
  std::shared_ptr<SampleRing> ring_;
};

// The first RTP packet of a receiver: its track unmutes.
class FirstPacket : public webrtc::RtpReceiverObserverInterface {
 public:
  explicit FirstPacket(std::function<void()> fn) : fn_(std::move(fn)) {}
  void OnFirstPacketReceived(cricket::MediaType) override { fn_(); }

 private:
  std::function<void()> fn_;
};

// The audio processing a local track asked for (getUserMedia's constraints, browsers' defaults).
struct Processing {
  bool echo_cancellation = true;
  bool noise_suppression = true;
  bool auto_gain_control = true;
  bool operator==(const Processing&) const = default;
};

// One track of the registry; lives on the signaling thread.
struct TrackEntry {
  std::string id;    // the engine's; for a local track also the library's
  std::string kind;  // "audio" or "video"
  bool remote = false;
  Owner owner;
  std::string pc;                                                 // remote tracks: their peer connection
  ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;  // null once ended
  std::string label;
  std::string content_hint;
  bool enabled = true;  // as the page set it; mirrored to the library's track
  bool ended = false;
  // Local audio.
  std::string device_id;
  bool follows_default = true;  // captured without naming a device: moves with the default
  Processing processing;
  bool holds_mic = false;
  // Remote: muted until media arrives and again while the remote side sends none.
  bool muted = false;
  bool received = false;
  bool removed = false;
  ::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver;
  std::unique_ptr<FirstPacket> first_packet;
  std::unique_ptr<TrackSink> sink;
  std::shared_ptr<SampleRing> ring;  // remote: its own; local audio: the microphone's
  // Video: the picture stream's URL (empty without a loopback server) and the rest of the track.
  std::string stream;
  std::shared_ptr<VideoTrackState> video;
};

// The page's TrackInfo record.
Json track_info(const TrackEntry& t);

// Content hints the W3C defines per kind; others are ignored, as by browsers.
bool valid_content_hint(const std::string& kind, const std::string& hint);

}  // namespace velmora::calls::rtc
