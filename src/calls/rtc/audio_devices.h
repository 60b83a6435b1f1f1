// The desktop audio the call engine needs: an audio device module for the library and the list of
// inputs and outputs the page enumerates and chooses from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_factory.h"
#include "modules/audio_device/include/audio_device.h"

namespace velmora::calls::rtc {

struct AudioDeviceInfo {
  std::string id;
  std::string label;
  bool input;
  bool is_default;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  virtual std::vector<AudioDeviceInfo> list() = 0;       // inputs and outputs now present
  virtual bool select_input(const std::string& id) = 0;  // "" = the sound server's default; false when unknown
  virtual bool select_output(const std::string& id) = 0;
  // Called (from any thread) when the list changes or a chosen device vanished and the default took over.
  virtual void set_on_change(std::function<void()> fn) = 0;
};

struct AudioBackend {
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm;
  std::shared_ptr<AudioDevices> devices;
};

AudioBackend make_pulse_audio(webrtc::TaskQueueFactory* tq);  // pulse_audio.cpp
AudioBackend make_test_audio(webrtc::TaskQueueFactory* tq);   // test_audio.cpp (--use-fake-audio-device)

}  // namespace velmora::calls::rtc
