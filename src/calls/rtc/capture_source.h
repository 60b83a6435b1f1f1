// The source behind every local video track: whatever captures (a camera, the test pattern, a
// screen or window) hands it frames, and it passes them on at the size and rate the track's
// constraints ask for, then as the encoders' wants adapt them (bandwidth, CPU).
#pragma once

#include <cstdint>
#include <mutex>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"
#include "media/base/adapted_video_track_source.h"

namespace velmora::calls::rtc {

class CaptureSource : public ::rtc::AdaptedVideoTrackSource {
 public:
  // What the track delivers: frames scaled down to width × height (0: the frame's own; with
  // `crop`, cut to that aspect first, else fitted within it) and at most `fps` a second (0: all).
  struct Output {
    int width = 0, height = 0;
    bool crop = false;
    double fps = 0;
  };

  explicit CaptureSource(bool screencast) : screencast_(screencast) {}

  // Any thread, one at a time: a captured frame, its time on the library's clock (rtc::TimeMicros).
  void deliver(const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer, std::int64_t time_us,
               webrtc::VideoRotation rotation = webrtc::kVideoRotation_0);
  void set_output(const Output& out);

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return screencast_; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }

 private:
  const bool screencast_;
  std::mutex mu_;
  Output out_;
  std::int64_t next_due_us_ = 0;
};

}  // namespace velmora::calls::rtc
