// Frames into a local track: rate, size, then the encoders' adaptation.
#include "calls/rtc/capture_source.h"

#include <algorithm>

#include "api/video/video_frame.h"
#include "calls/rtc/video_request.h"

namespace velmora::calls::rtc {

void CaptureSource::set_output(const Output& out) {
  std::lock_guard lk(mu_);
  out_ = out;
  next_due_us_ = 0;
}

void CaptureSource::deliver(const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer, std::int64_t time_us,
                            webrtc::VideoRotation rotation) {
  if (!buffer) return;
  Output out;
  {
    std::lock_guard lk(mu_);
    out = out_;
    if (out.fps > 0) {
      // A frame a quarter interval early still counts, so 30 in and 20 out gives 20, not 15.
      const std::int64_t interval = static_cast<std::int64_t>(1e6 / out.fps);
      if (time_us + interval / 4 < next_due_us_) return;
      // After a pause the count starts again from this frame rather than letting a burst through.
      next_due_us_ = next_due_us_ + interval < time_us - interval ? time_us + interval : next_due_us_ + interval;
    }
  }

  const int w = buffer->width(), h = buffer->height();
  int crop_x = 0, crop_y = 0, crop_w = w, crop_h = h, out_w = w, out_h = h;
  if (out.width > 0 && out.height > 0 && out.crop) {
    // The largest centred part of the frame with the asked aspect, then scaled to the asked size.
    double aspect = static_cast<double>(out.width) / out.height;
    if (static_cast<double>(w) / h > aspect)
      crop_w = std::min(w, static_cast<int>(h * aspect + 0.5) & ~1);
    else
      crop_h = std::min(h, static_cast<int>(w / aspect + 0.5) & ~1);
    crop_x = (w - crop_w) / 2 & ~1;
    crop_y = (h - crop_h) / 2 & ~1;
    out_w = std::min(out.width, crop_w);
    out_h = std::min(out.height, crop_h);
  } else if (out.width > 0 || out.height > 0) {
    std::tie(out_w, out_h) = fit_within(w, h, out.width, out.height);
  }

  int adapted_w, adapted_h, acrop_w, acrop_h, acrop_x, acrop_y;
  if (!AdaptFrame(out_w, out_h, time_us, &adapted_w, &adapted_h, &acrop_w, &acrop_h, &acrop_x, &acrop_y)) return;
  // The adapter's crop is of the frame after ours: map it back onto the captured frame.
  const double sx = static_cast<double>(crop_w) / out_w, sy = static_cast<double>(crop_h) / out_h;
  int fx = crop_x + static_cast<int>(acrop_x * sx), fy = crop_y + static_cast<int>(acrop_y * sy);
  int fw = std::min(w - fx, static_cast<int>(acrop_w * sx)), fh = std::min(h - fy, static_cast<int>(acrop_h * sy));

  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> sent = buffer;
  if (fx != 0 || fy != 0 || fw != w || fh != h || adapted_w != w || adapted_h != h)
    sent = buffer->CropAndScale(fx, fy, fw, fh, adapted_w, adapted_h);
  OnFrame(webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(sent)
              .set_timestamp_us(time_us)
              .set_rotation(rotation)
              .build());
}

}  // namespace velmora::calls::rtc
