// The test camera of --use-fake-camera: one camera whose frames are a test pattern made at
// exactly the size and rate a track asks for. Moving colour bars show that pictures move, the
// frame number is drawn in digits for whoever looks, and two rows of cells carry the capture
// time and the frame number for tests to read back from any picture of the track (README.md,
// "Test sources", has the layout).
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::calls::rtc {

inline constexpr const char* kFakeCameraId = "velmora-fake-camera";
inline constexpr const char* kFakeCameraLabel = "Fake camera (test pattern)";

struct TestStamp {
  std::uint64_t time_ms = 0;  // the low 40 bits of the capture time, milliseconds of the Unix epoch
  std::uint64_t frame = 0;    // the low 40 bits of the frame number, 0 for the first
};

// Draws the pattern of frame `frame` captured at `time_ms` into an I420 picture.
void draw_test_pattern(std::uint8_t* y, int stride_y, std::uint8_t* u, int stride_u, std::uint8_t* v, int stride_v,
                       int width, int height, std::uint64_t frame, std::uint64_t time_ms);
// The stamp read back from a picture's luma plane, scaled or not; nullopt below 160 pixels across.
std::optional<TestStamp> read_test_stamp(const std::uint8_t* y, int stride, int width, int height);

}  // namespace velmora::calls::rtc
