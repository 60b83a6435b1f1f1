// The test audio device of --use-fake-audio-device: the library's TestAudioDeviceModule with a
// 440 Hz tone as the microphone and a sink that counts what it plays (and writes it to the WAV
// file VELMORA_FAKE_AUDIO_OUT names). One input and one output with fixed ids.
#pragma once

#include <cstdint>

#include "calls/rtc/audio_devices.h"

namespace velmora::calls::rtc {

inline constexpr const char* kTestInputId = "velmora-test-tone";
inline constexpr const char* kTestOutputId = "velmora-test-sink";
inline constexpr int kTestToneHz = 440;

// What the test sinks of this process have played so far.
struct TestPlayout {
  std::uint64_t samples = 0;
  std::uint64_t audible = 0;  // samples above -40 dBFS
};
TestPlayout test_playout();

}  // namespace velmora::calls::rtc
