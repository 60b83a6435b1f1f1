// The test pattern, its camera and the thread that makes its frames.
#include "calls/rtc/fake_camera.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "api/video/i420_buffer.h"
#include "calls/rtc/cameras.h"
#include "rtc_base/time_utils.h"

namespace velmora::calls::rtc {

namespace {

// Produces a synthetic I420 video stream and reads back the numbers hidden in it. Opening the
// camera clamps the requested mode and starts a capture object, whose own thread draws a frame,
// hands it to the capture source and sleeps until the next is due. The mode is the state shared
// between that thread and callers, guarded by a mutex. Drawing lays down bars, then digits, then
// the two stamp rows on top, so nothing covers the stamps. The reader relies on the same cell and
// row constants, so writer and reader must change together.
constexpr int kCells = 40;     // bits a row
constexpr int kRowParts = 24;  // a row is this part of the height
constexpr std::uint64_t kLow40 = (1ull << 40) - 1;
constexpr std::uint8_t kWhite = 235, kBlack = 16;

// Any size up to this and any rate up to 60: the pattern is made at what the track asks for.
constexpr VideoMode kLargest{1920, 1080, 60};
// Wider than kCells, so each stamp cell still gets at least one pixel: 64 / 40 gives cells one or
// two pixels wide.
constexpr int kSmallest = 64;

// The colour bars, as Y, U, V.
constexpr std::uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// Digits 3 wide and 5 high, a row in the low three bits.
constexpr std::uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                         {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                         {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// Fills a half-open rectangle, x1 and y1 excluded. Nothing is clipped here, so callers must keep
// it inside the plane.
void fill(std::uint8_t* plane, int stride, int x0, int y0, int x1, int y1, std::uint8_t value) {
  for (int yy = y0; yy < y1; ++yy) std::fill(plane + yy * stride + x0, plane + yy * stride + x1, value);
}

class FakeCapture : public CameraCapture {
 public:
  FakeCapture(const VideoMode& mode, ::rtc::scoped_refptr<CaptureSource> source)
      : mode_(mode), source_(std::move(source)) {
    // Started in the body, when the mutex, condition variable and mode that run() uses already
    // exist.
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~FakeCapture() override {
    thread_.request_stop();
    cv_.notify_all();
  }
  // The running thread picks the mode up on its next pass; the wait in progress is not cut short.
  bool set_mode(const VideoMode& mode) override {
    std::lock_guard lk(mu_);
    mode_ = mode;
    return true;
  }

 private:
  void run(std::stop_token st) {
    std::uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!st.stop_requested()) {
      VideoMode m;
      {
        // Copied under the lock, so drawing and delivery run without holding up set_mode().
        std::lock_guard lk(mu_);
        m = mode_;
      }
      auto buffer = webrtc::I420Buffer::Create(m.width, m.height);
      // Wall-clock time goes into the picture, while the delivered frame carries the library's own
      // clock.
      auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      draw_test_pattern(buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                        buffer->MutableDataV(), buffer->StrideV(), m.width, m.height, frame++,
                        static_cast<std::uint64_t>(now_ms));
      source_->deliver(buffer, ::rtc::TimeMicros());
      // The deadline advances from the previous one, so drawing time does not add up as drift. At
      // 30 fps the step is 33333 microseconds; the floor of 1 fps avoids dividing by zero.
      next += std::chrono::microseconds(static_cast<std::int64_t>(1e6 / std::max(1.0, m.fps)));
      // A late frame is not made up for with a burst.
      auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
      std::unique_lock lk(mu_);
      // The predicate stays false, so the wait ends at the deadline or on a stop request, not on a
      // stray wake-up.
      cv_.wait_until(lk, st, next, [] { return false; });
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  VideoMode mode_;
  ::rtc::scoped_refptr<CaptureSource> source_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

class FakeCameras : public Cameras {
 public:
  std::vector<CameraInfo> list() override { return {{kFakeCameraId, kFakeCameraLabel}}; }
  std::vector<VideoMode> modes(const std::string& id) override {
    if (id != kFakeCameraId) return {};
    return {kLargest};
  }
  bool makes_any_mode() const override { return true; }
  std::unique_ptr<CameraCapture> open(const std::string& id, const VideoMode& mode,
                                      ::rtc::scoped_refptr<CaptureSource> source) override {
    if (id != kFakeCameraId) return nullptr;
    // A request for 3840x2160 at 0 fps, for example, opens as 1920x1080 at 1 fps.
    VideoMode m{std::clamp(mode.width, kSmallest, kLargest.width), std::clamp(mode.height, kSmallest, kLargest.height),
                std::clamp(mode.fps, 1.0, kLargest.fps)};
    return std::make_unique<FakeCapture>(m, std::move(source));
  }
  // The one camera never goes.
  void set_on_change(std::function<void()>) override {}
};

}  // namespace

void draw_test_pattern(std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u, std::uint8_t* v, int stride_v,
                       int width, int height, std::uint64_t frame, std::uint64_t time_ms) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // Bars moving right by two pixels a frame.
  const int bar = std::max(1, width / 8);
  const int shift = static_cast<int>((frame * 2) % static_cast<std::uint64_t>(width));
  for (int x = 0; x < width; ++x) {
    // Adding width keeps the index from going negative. At width 640 and frame 40 the shift is 80,
    // so column 0 shows bar 560 / 80 = 7. The final % 8 wraps leftover columns when width is not a
    // multiple of 8.
    const auto& c = kBars[((x + width - shift) % width) / bar % 8];
    for (int yy = 0; yy < height; ++yy) y[yy * stride_y + x] = c[0];
    // Chroma is half size, so it is written once per pair of columns; an odd width still fills its
    // last chroma column.
    if (x % 2 == 0)
      for (int yy = 0; yy < ch; ++yy) {
        u[yy * stride_u + x / 2] = c[1];
        v[yy * stride_v + x / 2] = c[2];
      }
  }

  // The frame number in digits, on black, in the lower middle.
  const int px = std::max(2, height / 24) & ~1;
  char text[24];
  int len = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(frame));
  // Each digit takes three columns and a gap, plus one leading gap. At height 1080 px is 44, so a
  // three-digit number is 13 * 44 = 572 wide and 308 high.
  const int tw = (len * 4 + 1) * px, th = 7 * px;
  // Even origins make the box line up with whole chroma samples.
  int tx = std::max(0, (width - tw) / 2) & ~1, ty = std::max(0, height - th - height / 8) & ~1;
  // A number too large for the picture is left out, not clipped, since fill() would write past the
  // row.
  if (tx + tw <= width && ty + th <= height) {
    fill(y, stride_y, tx, ty, tx + tw, ty + th, kBlack);
    fill(u, stride_u, tx / 2, ty / 2, std::min(cw, (tx + tw) / 2), std::min(ch, (ty + th) / 2), 128);
    fill(v, stride_v, tx / 2, ty / 2, std::min(cw, (tx + tw) / 2), std::min(ch, (ty + th) / 2), 128);
    for (int i = 0; i < len; ++i)
      for (int r = 0; r < 5; ++r)
        for (int b = 0; b < 3; ++b)
          if (kDigits[text[i] - '0'][r] & (4 >> b)) {
            int x0 = tx + (1 + i * 4 + b) * px, y0 = ty + (1 + r) * px;
            fill(y, stride_y, x0, y0, x0 + px, y0 + px, kWhite);
          }
  }

  // The stamp rows: capture time, then frame number; cell i spans [i*w/40, (i+1)*w/40).
  const std::uint64_t rows[2] = {time_ms & kLow40, frame & kLow40};
  for (int r = 0; r < 2; ++r) {
    int y0 = r * height / kRowParts, y1 = (r + 1) * height / kRowParts;
    for (int i = 0; i < kCells; ++i) {
      // Multiplying before dividing makes neighbouring cells share an edge, leaving no gaps when
      // width is not a multiple of 40.
      int x0 = i * width / kCells, x1 = (i + 1) * width / kCells;
      // Highest bit first: frame 5 lights cells 37 and 39.
      bool one = (rows[r] >> (kCells - 1 - i)) & 1;
      fill(y, stride_y, x0, y0, x1, y1, one ? kWhite : kBlack);
    }
    // Neutral chroma makes the cells plain black and white; the end rounds up to cover an odd last
    // luma line.
    fill(u, stride_u, 0, y0 / 2, cw, std::min(ch, (y1 + 1) / 2), 128);
    fill(v, stride_v, 0, y0 / 2, cw, std::min(ch, (y1 + 1) / 2), 128);
  }
}

std::optional<TestStamp> read_test_stamp(const std::uint8_t* y, int stride, int width, int height) {
  if (width < 160 || height < 2 * kRowParts) return std::nullopt;
  std::uint64_t rows[2] = {0, 0};
  for (int r = 0; r < 2; ++r) {
    int yy = (2 * r + 1) * height / (2 * kRowParts);
    for (int i = 0; i < kCells; ++i) {
      int xx = (2 * i + 1) * width / (2 * kCells);
      // The threshold sits near midway between the luma levels 16 and 235, leaving room for
      // compression error. Shifting left rebuilds the number in the order it was drawn.
      rows[r] = rows[r] << 1 | (y[yy * stride + xx] >= 128 ? 1u : 0u);
    }
  }
  return TestStamp{rows[0], rows[1]};
}

std::shared_ptr<Cameras> make_fake_cameras() {
  return std::make_shared<FakeCameras>();
}

}  // namespace velmora::calls::rtc
