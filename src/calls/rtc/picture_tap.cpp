// The newest frame in, one JPEG per frame out, on whichever viewer asks first.
#include "calls/rtc/picture_tap.h"

#include <algorithm>
#include <cmath>

#include "api/video/i420_buffer.h"
#include "calls/rtc/jpeg.h"

namespace velmora::calls::rtc {

// Keeps a reference to the newest buffer and replaces one not yet encoded, so slow viewers skip
// frames and the encoding cost falls on next().
void PictureTap::OnFrame(const webrtc::VideoFrame& frame) {
  std::lock_guard lk(mu_);
  if (ended_) return;
  frame_ = frame.video_frame_buffer();
  rotation_ = frame.rotation();
  ++frame_seq_;
  cv_.notify_all();
}

void PictureTap::set_view_size(int width, int height) {
  std::lock_guard lk(mu_);
  if (width == view_w_ && height == view_h_) return;
  view_w_ = width;
  view_h_ = height;
  // The newest frame counts as new: a still picture (a paused remote) follows the size too.
  if (frame_) ++frame_seq_;
  cv_.notify_all();
}

// Wakes the waiting viewers, which then return an empty picture.
void PictureTap::end() {
  std::lock_guard lk(mu_);
  ended_ = true;
  frame_ = nullptr;
  cv_.notify_all();
}

bool PictureTap::ended() const {
  std::lock_guard lk(mu_);
  return ended_;
}

// Scales to cover the view, without enlarging. 1280x720 for a 320x320 view uses the larger ratio,
// 0.444, and gives 568x320. Sides are rounded to even numbers, but an odd source side is kept at
// full size: 641 rounds to 642 and is cut back to 641.
std::pair<int, int> PictureTap::picture_size(int width, int height, int view_w, int view_h) {
  double s = std::min(1.0, std::max(static_cast<double>(view_w) / width, static_cast<double>(view_h) / height));
  auto side = [s](int v) { return std::max(2, static_cast<int>(std::lround(v * s / 2)) * 2); };
  return {std::min(width, side(width)), std::min(height, side(height))};
}

shell::Picture PictureTap::next(std::uint64_t after, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lk(mu_);
  for (;;) {
    if (ended_) return {};
    if (picture_.jpeg && picture_.seq > after) return picture_;
    // One viewer encodes while the others wait. tried_ is set beforehand, so a frame that fails to
    // encode is not tried again.
    if (frame_ && frame_seq_ > tried_ && frame_seq_ > after && !encoding_) {
      encoding_ = true;
      tried_ = frame_seq_;
      auto frame = frame_;
      auto rotation = rotation_;
      std::uint64_t seq = frame_seq_;
      int vw = view_w_, vh = view_h_;
      // Unlocked so that new frames are not held up; the work below uses only the local copies.
      lk.unlock();
      std::shared_ptr<const std::string> jpeg;
      if (auto i420 = frame->ToI420()) {
        ::rtc::scoped_refptr<webrtc::I420BufferInterface> upright = i420;
        if (rotation != webrtc::kVideoRotation_0) upright = webrtc::I420Buffer::Rotate(*i420, rotation);
        auto [w, h] = picture_size(upright->width(), upright->height(), vw, vh);
        if (w != upright->width() || h != upright->height()) {
          auto scaled = webrtc::I420Buffer::Create(w, h);
          scaled->ScaleFrom(*upright);
          upright = scaled;
        }
        std::string bytes = encode_jpeg(*upright, kQuality);
        if (!bytes.empty()) jpeg = std::make_shared<const std::string>(std::move(bytes));
      }
      lk.lock();
      encoding_ = false;
      if (jpeg) picture_ = {std::move(jpeg), seq};
      cv_.notify_all();
      // Starts over, because the tap may have ended meanwhile.
      continue;
    }
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
      // A picture may be finished just as the wait runs out.
      if (picture_.jpeg && picture_.seq > after && !ended_) return picture_;
      return {};
    }
  }
}

}  // namespace velmora::calls::rtc
