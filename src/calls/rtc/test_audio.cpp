// The test audio device: tone capturer, counting (and optionally recording) renderer, fixed list.
#include "calls/rtc/test_audio.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "modules/audio_device/include/test_audio_device.h"

namespace velmora::calls::rtc {

namespace {

// Tone, sink and WAV file share this rate; a file written with another would play at the wrong
// pitch.
constexpr int kRate = 48000;
// About -12 dBFS: loud enough to be clearly audible, far from clipping.
constexpr double kToneAmplitude = 8000;
// -40 dBFS in 16-bit samples: 32768 * 10^(-40/20) is about 328.
constexpr int kAudibleLevel = 328;

// Totals for the whole process, added to by the renderer and read from other threads through
// test_playout; they are not reset when a new device is made.
std::atomic<std::uint64_t> g_played{0};
std::atomic<std::uint64_t> g_audible{0};

class ToneCapturer : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Capture(::rtc::BufferT<int16_t>* buffer) override {
    const std::size_t n = webrtc::TestAudioDeviceModule::SamplesPerFrame(kRate);
    buffer->SetData(n, [&](::rtc::ArrayView<int16_t> data) {
      for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<int16_t>(kToneAmplitude * std::sin(phase_));
        // One step is 2π * 440 / 48000, about 0.058 rad, or some 109 samples per cycle. A 10 ms
        // frame of 480 samples holds 4.4 cycles, so the phase must carry over or each frame border
        // would click.
        phase_ += 2 * std::numbers::pi * kTestToneHz / kRate;
        // Taking off a full turn leaves the sine unchanged and keeps the phase small, so precision
        // does not fade in a long run.
        if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
      }
      return n;
    });
    return true;
  }

 private:
  double phase_ = 0;
};

class CountingRenderer : public webrtc::TestAudioDeviceModule::Renderer {
 public:
  explicit CountingRenderer(std::unique_ptr<webrtc::TestAudioDeviceModule::Renderer> wav) : wav_(std::move(wav)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Render(::rtc::ArrayView<const int16_t> data) override {
    std::uint64_t audible = 0;
    // The sample is widened to int first, so -32768 has a valid absolute value. A sample of
    // exactly 328 does not count.
    for (int16_t s : data) audible += std::abs(s) > kAudibleLevel;
    g_played += data.size();
    g_audible += audible;
    // The writer's result is ignored, so counting goes on whatever happens to the file.
    if (wav_) wav_->Render(data);
    return true;
  }

 private:
  std::unique_ptr<webrtc::TestAudioDeviceModule::Renderer> wav_;
};

class TestDevices : public AudioDevices {
 public:
  std::vector<AudioDeviceInfo> list() override {
    return {{kTestInputId, "Test tone (440 Hz)", true, true}, {kTestOutputId, "Test sink", false, true}};
  }
  // An empty id means the default device, which is the only one there is.
  bool select_input(const std::string& id) override { return id.empty() || id == kTestInputId; }
  bool select_output(const std::string& id) override { return id.empty() || id == kTestOutputId; }
  // The list never changes.
  void set_on_change(std::function<void()>) override {}
};

// The library's WAV writer aborts the process when it cannot open its file: try it first.
std::unique_ptr<webrtc::TestAudioDeviceModule::Renderer> wav_writer() {
  const char* path = std::getenv("VELMORA_FAKE_AUDIO_OUT");
  if (!path || !*path) return nullptr;
  // Opening with "wb" also empties a file left by an earlier run.
  if (FILE* f = std::fopen(path, "wb")) {
    std::fclose(f);
    return webrtc::TestAudioDeviceModule::CreateWavFileWriter(path, kRate, 1);
  }
  std::fprintf(stderr, "velmora: VELMORA_FAKE_AUDIO_OUT (%s) cannot be written; the test sink only counts\n", path);
  return nullptr;
}

}  // namespace

TestPlayout test_playout() {
  // Two separate loads while audio may be playing, so the pair can differ by a frame and should
  // not be compared to the sample.
  return {g_played.load(), g_audible.load()};
}

AudioBackend make_test_audio(webrtc::TaskQueueFactory* tq) {
  AudioBackend b;
  b.adm = webrtc::TestAudioDeviceModule::Create(tq, std::make_unique<ToneCapturer>(),
                                                std::make_unique<CountingRenderer>(wav_writer()));
  b.devices = std::make_shared<TestDevices>();
  return b;
}

}  // namespace velmora::calls::rtc
