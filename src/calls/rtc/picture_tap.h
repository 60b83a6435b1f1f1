// A video track's pictures for the page: a sink on the track that keeps only the newest frame,
// and the picture stream the loopback server reads. A frame is encoded when a viewer asks for it,
// on that viewer's thread, once however many viewers there are, scaled to the page's view size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "shell/picture_streams.h"

namespace velmora::calls::rtc {

class PictureTap : public ::rtc::VideoSinkInterface<webrtc::VideoFrame>, public shell::PictureStream {
 public:
  static constexpr int kQuality = 75;
  static constexpr int kDefaultViewWidth = 640, kDefaultViewHeight = 360;

  // The library's threads.
  void OnFrame(const webrtc::VideoFrame& frame) override;
  // The smallest scale of the frame that covers width × height is what is encoded (never above the
  // frame's own size); the newest frame is encoded again at the new size.
  void set_view_size(int width, int height);
  // No more pictures: the viewers' answers end.
  void end();

  // shell::PictureStream
  shell::Picture next(std::uint64_t after, std::chrono::milliseconds wait) override;
  bool ended() const override;

  // The size a frame of width × height is encoded at for a view of view_w × view_h.
  static std::pair<int, int> picture_size(int width, int height, int view_w, int view_h);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> frame_;
  webrtc::VideoRotation rotation_ = webrtc::kVideoRotation_0;
  std::uint64_t frame_seq_ = 0;
  std::uint64_t tried_ = 0;  // the newest frame an encode was started for
  shell::Picture picture_;
  bool encoding_ = false;
  bool ended_ = false;
  int view_w_ = kDefaultViewWidth, view_h_ = kDefaultViewHeight;
};

}  // namespace velmora::calls::rtc
