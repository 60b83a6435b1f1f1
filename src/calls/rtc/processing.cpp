// The audio processing module with our noise suppression level and echo canceller.
#include "calls/rtc/processing.h"

#include "api/audio/echo_canceller3_config.h"
#include "api/audio/echo_canceller3_factory.h"

namespace velmora::calls::rtc {

namespace {

// Reads the shared flag on every call, so echo cancellation switches on and off without rebuilding
// the inner canceller, which keeps its state while it is bypassed.
class SwitchableEcho : public webrtc::EchoControl {
 public:
  SwitchableEcho(std::unique_ptr<webrtc::EchoControl> inner, std::shared_ptr<const std::atomic<bool>> on)
      : inner_(std::move(inner)), on_(std::move(on)) {}

  void AnalyzeRender(webrtc::AudioBuffer* render) override {
    if (on()) inner_->AnalyzeRender(render);
  }
  void AnalyzeCapture(webrtc::AudioBuffer* capture) override {
    if (on()) inner_->AnalyzeCapture(capture);
  }
  void ProcessCapture(webrtc::AudioBuffer* capture, bool level_change) override {
    if (on()) inner_->ProcessCapture(capture, level_change);
  }
  void ProcessCapture(webrtc::AudioBuffer* capture, webrtc::AudioBuffer* linear_output, bool level_change) override {
    if (on()) inner_->ProcessCapture(capture, linear_output, level_change);
  }
  Metrics GetMetrics() const override { return on() ? inner_->GetMetrics() : Metrics{0, 0, 0}; }
  // Forwarded even while switched off, so the inner canceller already has the latest delay when it
  // is switched on again.
  void SetAudioBufferDelay(int delay_ms) override { inner_->SetAudioBufferDelay(delay_ms); }
  void SetCaptureOutputUsage(bool used) override { inner_->SetCaptureOutputUsage(used); }
  bool ActiveProcessing() const override { return on() && inner_->ActiveProcessing(); }

 private:
  // Relaxed order is enough because the flag publishes no other data.
  bool on() const { return on_->load(std::memory_order_relaxed); }

  std::unique_ptr<webrtc::EchoControl> inner_;
  std::shared_ptr<const std::atomic<bool>> on_;
};

webrtc::EchoCanceller3Config echo_config() {
  webrtc::EchoCanceller3Config c;
  c.delay.down_sampling_factor = 8;
  return c;
}

}  // namespace

// Every canceller made here shares the factory's one flag, so a newly made one follows the current
// setting at once.
std::unique_ptr<webrtc::EchoControl> SwitchableEchoFactory::Create(int sample_rate_hz, int num_render_channels,
                                                                   int num_capture_channels) {
  return std::make_unique<SwitchableEcho>(
      webrtc::EchoCanceller3Factory(echo_config()).Create(sample_rate_hz, num_render_channels, num_capture_channels),
      on_);
}

void TunedProcessing::ApplyConfig(const Config& config) {
  Config c = config;
  // Only the level is replaced; whether suppression runs at all stays as the caller set it.
  c.noise_suppression.level = level_;
  // Enabled with mobile_mode also set stores false, so the canceller is bypassed. Stored before
  // the inner module applies the configuration, so its work there already sees the new value.
  echo_on_->store(config.echo_canceller.enabled && !config.echo_canceller.mobile_mode, std::memory_order_relaxed);
  inner_->ApplyConfig(c);
}

::rtc::scoped_refptr<webrtc::AudioProcessing> make_audio_processing() {
  // Starts false, so capture passes through until the first ApplyConfig turns cancellation on.
  auto echo_on = std::make_shared<std::atomic<bool>>(false);
  webrtc::AudioProcessingBuilder builder;
  builder.SetEchoControlFactory(std::make_unique<SwitchableEchoFactory>(echo_on));
  // The factory took its own copy of the pointer above, so the last one can be moved into the
  // module, the flag's only writer.
  return ::rtc::make_ref_counted<TunedProcessing>(
      builder.Create(), webrtc::AudioProcessing::Config::NoiseSuppression::kModerate, std::move(echo_on));
}

}  // namespace velmora::calls::rtc
