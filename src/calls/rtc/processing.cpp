// The audio processing module with our noise suppression level.
#include "calls/rtc/processing.h"

namespace velmora::calls::rtc {

void TunedProcessing::ApplyConfig(const Config& config) {
  Config c = config;
  c.noise_suppression.level = level_;
  inner_->ApplyConfig(c);
}

::rtc::scoped_refptr<webrtc::AudioProcessing> make_audio_processing() {
  return ::rtc::make_ref_counted<TunedProcessing>(webrtc::AudioProcessingBuilder().Create(),
                                                  webrtc::AudioProcessing::Config::NoiseSuppression::kModerate);
}

}  // namespace velmora::calls::rtc
