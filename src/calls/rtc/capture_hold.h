// The audio device as the library sees it, with one difference: the engine's live local tracks
// keep the microphone recording. The library stops recording when its last sending stream goes,
// but a captured track with no peer connection (the settings window's microphone check) still
// shows its level. Everything else is the desktop's (or the test) device unchanged.
#pragma once

#include <mutex>

#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device.h"

namespace velmora::calls::rtc {

// Two parties want the microphone, and it stops only when neither does: holds_ counts the local
// tracks, library_recording_ remembers the library's own request. With one hold and the library
// recording, StopRecording() returns 0 and leaves the device running; the later release() takes
// holds_ from 1 to 0 and stops it. In the other order release() leaves the stopping to
// StopRecording().
class CaptureHold : public webrtc::AudioDeviceModule {
 public:
  // inner must not be null, since the forwards dereference it without a check. The reference kept
  // here holds the device alive as long as this wrapper.
  explicit CaptureHold(::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner) : inner_(std::move(inner)) {}

  // Worker thread. A live local track holds the microphone; false when recording cannot start.
  bool hold();
  // Undoes one successful hold(); a hold() that returned false counted nothing and needs no
  // release. With no holds left the call does nothing, so the count cannot go negative.
  void release();

  // What the library does with recording is tracked apart from the holds: it believes the device
  // records exactly when it asked for that.
  int32_t InitRecording() override;
  // Reports the inner device's state, holds included, unlike Recording(): after a hold() it can be
  // true although the library never called InitRecording().
  bool RecordingIsInitialized() const override;
  // Initialises and starts the device unless a hold already did. The library's flag is set only on
  // success, so a first start that fails leaves Recording() false.
  int32_t StartRecording() override;
  // Clears the library's flag even when holds keep the device running; the 0 returned then means
  // the library's request is done, not that the microphone is off.
  int32_t StopRecording() override;
  // With only a hold active this is false while inner_->Recording() is true, so the library does
  // not take the recording for its own.
  bool Recording() const override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override { return inner_->ActiveAudioLayer(audioLayer); }
  // Samples go from the inner device straight to this callback, and the wrapper never touches
  // them.
  int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override {
    return inner_->RegisterAudioCallback(audioCallback);
  }
  int32_t Init() override { return inner_->Init(); }
  int32_t Terminate() override { return inner_->Terminate(); }
  bool Initialized() const override { return inner_->Initialized(); }
  int16_t PlayoutDevices() override { return inner_->PlayoutDevices(); }
  int16_t RecordingDevices() override { return inner_->RecordingDevices(); }
  int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                            char guid[webrtc::kAdmMaxGuidSize]) override {
    return inner_->PlayoutDeviceName(index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override {
    return inner_->RecordingDeviceName(index, name, guid);
  }
  int32_t SetPlayoutDevice(uint16_t index) override { return inner_->SetPlayoutDevice(index); }
  int32_t SetPlayoutDevice(WindowsDeviceType device) override { return inner_->SetPlayoutDevice(device); }
  // Choosing a device takes no lock and does not look at holds_, so whether it works while a hold
  // records is up to the inner device.
  int32_t SetRecordingDevice(uint16_t index) override { return inner_->SetRecordingDevice(index); }
  int32_t SetRecordingDevice(WindowsDeviceType device) override { return inner_->SetRecordingDevice(device); }
  int32_t PlayoutIsAvailable(bool* available) override { return inner_->PlayoutIsAvailable(available); }
  int32_t InitPlayout() override { return inner_->InitPlayout(); }
  bool PlayoutIsInitialized() const override { return inner_->PlayoutIsInitialized(); }
  int32_t RecordingIsAvailable(bool* available) override { return inner_->RecordingIsAvailable(available); }
  int32_t StartPlayout() override { return inner_->StartPlayout(); }
  int32_t StopPlayout() override { return inner_->StopPlayout(); }
  bool Playing() const override { return inner_->Playing(); }
  int32_t InitSpeaker() override { return inner_->InitSpeaker(); }
  bool SpeakerIsInitialized() const override { return inner_->SpeakerIsInitialized(); }
  int32_t InitMicrophone() override { return inner_->InitMicrophone(); }
  bool MicrophoneIsInitialized() const override { return inner_->MicrophoneIsInitialized(); }
  int32_t SpeakerVolumeIsAvailable(bool* available) override { return inner_->SpeakerVolumeIsAvailable(available); }
  int32_t SetSpeakerVolume(uint32_t volume) override { return inner_->SetSpeakerVolume(volume); }
  int32_t SpeakerVolume(uint32_t* volume) const override { return inner_->SpeakerVolume(volume); }
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override { return inner_->MaxSpeakerVolume(maxVolume); }
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override { return inner_->MinSpeakerVolume(minVolume); }
  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    return inner_->MicrophoneVolumeIsAvailable(available);
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override { return inner_->SetMicrophoneVolume(volume); }
  int32_t MicrophoneVolume(uint32_t* volume) const override { return inner_->MicrophoneVolume(volume); }
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override { return inner_->MaxMicrophoneVolume(maxVolume); }
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override { return inner_->MinMicrophoneVolume(minVolume); }
  int32_t SpeakerMuteIsAvailable(bool* available) override { return inner_->SpeakerMuteIsAvailable(available); }
  int32_t SetSpeakerMute(bool enable) override { return inner_->SetSpeakerMute(enable); }
  int32_t SpeakerMute(bool* enabled) const override { return inner_->SpeakerMute(enabled); }
  int32_t MicrophoneMuteIsAvailable(bool* available) override { return inner_->MicrophoneMuteIsAvailable(available); }
  int32_t SetMicrophoneMute(bool enable) override { return inner_->SetMicrophoneMute(enable); }
  int32_t MicrophoneMute(bool* enabled) const override { return inner_->MicrophoneMute(enabled); }
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    return inner_->StereoPlayoutIsAvailable(available);
  }
  int32_t SetStereoPlayout(bool enable) override { return inner_->SetStereoPlayout(enable); }
  int32_t StereoPlayout(bool* enabled) const override { return inner_->StereoPlayout(enabled); }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    return inner_->StereoRecordingIsAvailable(available);
  }
  int32_t SetStereoRecording(bool enable) override { return inner_->SetStereoRecording(enable); }
  int32_t StereoRecording(bool* enabled) const override { return inner_->StereoRecording(enabled); }
  int32_t PlayoutDelay(uint16_t* delayMS) const override { return inner_->PlayoutDelay(delayMS); }
  bool BuiltInAECIsAvailable() const override { return inner_->BuiltInAECIsAvailable(); }
  bool BuiltInAGCIsAvailable() const override { return inner_->BuiltInAGCIsAvailable(); }
  bool BuiltInNSIsAvailable() const override { return inner_->BuiltInNSIsAvailable(); }
  int32_t EnableBuiltInAEC(bool enable) override { return inner_->EnableBuiltInAEC(enable); }
  int32_t EnableBuiltInAGC(bool enable) override { return inner_->EnableBuiltInAGC(enable); }
  int32_t EnableBuiltInNS(bool enable) override { return inner_->EnableBuiltInNS(enable); }
  int32_t GetPlayoutUnderrunCount() const override { return inner_->GetPlayoutUnderrunCount(); }

 private:
  // Brings the device to recording from wherever it stands: 0 if it already records, -1 if
  // initialising fails, else the result of the inner start. The caller must hold mu_, which is not
  // recursive.
  int32_t start_inner();

  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner_;
  // Covers the two fields below together with the inner start and stop calls, so a release() on
  // one thread cannot stop the device just after StartRecording() on another found it running.
  // Mutable for the const Recording().
  mutable std::mutex mu_;
  // Successful hold() calls not yet released.
  int holds_ = 0;
  bool library_recording_ = false;
};

}  // namespace velmora::calls::rtc
