// Recording shared between the library's sending streams and the engine's local tracks.
#include "calls/rtc/capture_hold.h"

namespace velmora::calls::rtc {

int32_t CaptureHold::start_inner() {
  if (inner_->Recording()) return 0;
  if (!inner_->RecordingIsInitialized() && inner_->InitRecording() != 0) return -1;
  return inner_->StartRecording();
}

bool CaptureHold::hold() {
  std::lock_guard lk(mu_);
  if (start_inner() != 0) return false;
  ++holds_;
  return true;
}

void CaptureHold::release() {
  std::lock_guard lk(mu_);
  if (holds_ > 0 && --holds_ == 0 && !library_recording_) inner_->StopRecording();
}

int32_t CaptureHold::InitRecording() {
  std::lock_guard lk(mu_);
  // Already recording for a hold: the device is as initialised as it gets.
  if (inner_->Recording()) return 0;
  return inner_->InitRecording();
}

bool CaptureHold::RecordingIsInitialized() const {
  return inner_->RecordingIsInitialized();
}

int32_t CaptureHold::StartRecording() {
  std::lock_guard lk(mu_);
  int32_t r = start_inner();
  if (r == 0) library_recording_ = true;
  return r;
}

int32_t CaptureHold::StopRecording() {
  std::lock_guard lk(mu_);
  library_recording_ = false;
  if (holds_ > 0) return 0;
  return inner_->StopRecording();
}

bool CaptureHold::Recording() const {
  std::lock_guard lk(mu_);
  return library_recording_;
}

}  // namespace velmora::calls::rtc
