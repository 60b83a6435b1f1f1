// The library's audio processing (echo cancellation, noise suppression, gain control), switched
// per track by the voice engine from the getUserMedia constraints, at our noise suppression
// level: the engine always asks for its high one, under which a steady tone reaches the far end
// about 11 dB down (measured with the test device); at moderate it stays clearly audible.
#pragma once

#include <atomic>
#include <memory>

#include "api/audio/echo_control.h"
#include "api/make_ref_counted.h"
#include "modules/audio_processing/include/aec_dump.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace velmora::calls::rtc {

::rtc::scoped_refptr<webrtc::AudioProcessing> make_audio_processing();

// The echo canceller of the library, with its delay search on a signal sampled down by 8 instead
// of 4 (half the correlation work; the echo goes as well, tests/native/rtc_processing_test.cpp).
// The module runs a canceller it was given whatever its configuration says, so this one passes
// the capture through untouched while the configuration has echo cancellation off.
class SwitchableEchoFactory : public webrtc::EchoControlFactory {
 public:
  explicit SwitchableEchoFactory(std::shared_ptr<const std::atomic<bool>> on) : on_(std::move(on)) {}
  std::unique_ptr<webrtc::EchoControl> Create(int sample_rate_hz, int num_render_channels,
                                              int num_capture_channels) override;

 private:
  std::shared_ptr<const std::atomic<bool>> on_;
};

// Everything as the library's own module does it, but the configuration's suppression level, and
// the echo canceller switched with the configuration.
class TunedProcessing : public webrtc::AudioProcessing {
 public:
  TunedProcessing(::rtc::scoped_refptr<webrtc::AudioProcessing> inner, Config::NoiseSuppression::Level level,
                  std::shared_ptr<std::atomic<bool>> echo_on)
      : inner_(std::move(inner)), level_(level), echo_on_(std::move(echo_on)) {}

  void ApplyConfig(const Config& config) override;

  int Initialize() override { return inner_->Initialize(); }
  int Initialize(const webrtc::ProcessingConfig& processing_config) override {
    return inner_->Initialize(processing_config);
  }
  int proc_sample_rate_hz() const override { return inner_->proc_sample_rate_hz(); }
  int proc_split_sample_rate_hz() const override { return inner_->proc_split_sample_rate_hz(); }
  size_t num_input_channels() const override { return inner_->num_input_channels(); }
  size_t num_proc_channels() const override { return inner_->num_proc_channels(); }
  size_t num_output_channels() const override { return inner_->num_output_channels(); }
  size_t num_reverse_channels() const override { return inner_->num_reverse_channels(); }
  void set_output_will_be_muted(bool muted) override { return inner_->set_output_will_be_muted(muted); }
  void SetRuntimeSetting(RuntimeSetting setting) override { return inner_->SetRuntimeSetting(std::move(setting)); }
  bool PostRuntimeSetting(RuntimeSetting setting) override { return inner_->PostRuntimeSetting(std::move(setting)); }
  int ProcessStream(const int16_t* const src, const webrtc::StreamConfig& input_config,
                    const webrtc::StreamConfig& output_config, int16_t* const dest) override {
    return inner_->ProcessStream(src, input_config, output_config, dest);
  }
  int ProcessStream(const float* const* src, const webrtc::StreamConfig& input_config,
                    const webrtc::StreamConfig& output_config, float* const* dest) override {
    return inner_->ProcessStream(src, input_config, output_config, dest);
  }
  int ProcessReverseStream(const int16_t* const src, const webrtc::StreamConfig& input_config,
                           const webrtc::StreamConfig& output_config, int16_t* const dest) override {
    return inner_->ProcessReverseStream(src, input_config, output_config, dest);
  }
  int ProcessReverseStream(const float* const* src, const webrtc::StreamConfig& input_config,
                           const webrtc::StreamConfig& output_config, float* const* dest) override {
    return inner_->ProcessReverseStream(src, input_config, output_config, dest);
  }
  int AnalyzeReverseStream(const float* const* data, const webrtc::StreamConfig& reverse_config) override {
    return inner_->AnalyzeReverseStream(data, reverse_config);
  }
  bool GetLinearAecOutput(::rtc::ArrayView<std::array<float, 160>> linear_output) const override {
    return inner_->GetLinearAecOutput(linear_output);
  }
  void set_stream_analog_level(int level) override { return inner_->set_stream_analog_level(level); }
  int recommended_stream_analog_level() const override { return inner_->recommended_stream_analog_level(); }
  int set_stream_delay_ms(int delay) override { return inner_->set_stream_delay_ms(delay); }
  int stream_delay_ms() const override { return inner_->stream_delay_ms(); }
  void set_stream_key_pressed(bool key_pressed) override { return inner_->set_stream_key_pressed(key_pressed); }
  bool CreateAndAttachAecDump(absl::string_view file_name, int64_t max_log_size_bytes,
                              ::rtc::TaskQueue* worker_queue) override {
    return inner_->CreateAndAttachAecDump(file_name, max_log_size_bytes, worker_queue);
  }
  bool CreateAndAttachAecDump(FILE* handle, int64_t max_log_size_bytes, ::rtc::TaskQueue* worker_queue) override {
    return inner_->CreateAndAttachAecDump(handle, max_log_size_bytes, worker_queue);
  }
  void AttachAecDump(std::unique_ptr<webrtc::AecDump> aec_dump) override {
    return inner_->AttachAecDump(std::move(aec_dump));
  }
  void DetachAecDump() override { return inner_->DetachAecDump(); }
  webrtc::AudioProcessingStats GetStatistics() override { return inner_->GetStatistics(); }
  webrtc::AudioProcessingStats GetStatistics(bool has_remote_tracks) override {
    return inner_->GetStatistics(has_remote_tracks);
  }
  AudioProcessing::Config GetConfig() const override { return inner_->GetConfig(); }

 private:
  ::rtc::scoped_refptr<webrtc::AudioProcessing> inner_;
  Config::NoiseSuppression::Level level_;
  std::shared_ptr<std::atomic<bool>> echo_on_;
};

}  // namespace velmora::calls::rtc
