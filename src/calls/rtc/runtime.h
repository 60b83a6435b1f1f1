// One lifetime of the library: its network, worker and signaling threads, the audio device stack
// (the desktop's or the test device, the microphone hold, the capture observer), the factory with
// its codecs and audio processing, and the session of all windows' objects. Made on first use and
// dropped when idle (engine.cpp); made and dropped off the library's threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/peer_connection_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "calls/rtc/audio_devices.h"
#include "calls/rtc/cameras.h"
#include "calls/rtc/capture_hold.h"
#include "calls/rtc/session.h"
#include "rtc_base/thread.h"
#include "shell/picture_streams.h"

namespace velmora::calls::rtc {

using AudioFactory = std::function<AudioBackend(webrtc::TaskQueueFactory*)>;

// Where video comes from (no camera factory: the library's V4L2 cameras) and goes to.
struct VideoDevices {
  CameraFactory cameras;
  std::shared_ptr<shell::PictureStreams> pictures;
};

class Runtime {
 public:
  // Null with the reason in `error` when the library or the audio device could not start.
  static std::unique_ptr<Runtime> start(const AudioFactory& audio, const VideoDevices& video, Outbox& out,
                                        std::string& error);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ::rtc::Thread* signaling() const { return signaling_.get(); }
  ::rtc::Thread* worker() const { return worker_.get(); }
  webrtc::PeerConnectionFactoryInterface* factory() const { return factory_.get(); }
  // Worker thread only, as every call into the audio device.
  CaptureHold& hold() const { return *hold_; }
  AudioDevices& devices() const { return *devices_; }
  const std::shared_ptr<SampleRing>& mic() const { return mic_; }
  // Signaling thread only.
  Session& session() const { return *session_; }
  Cameras& cameras() const { return *cameras_; }
  // Any thread; null when nobody serves pictures.
  const std::shared_ptr<shell::PictureStreams>& pictures() const { return pictures_; }

 private:
  Runtime() = default;

  // Lets the sound server's change notices through to the session while it exists.
  struct ChangeGate {
    std::mutex mu;
    Runtime* rt = nullptr;
  };

  std::unique_ptr<webrtc::TaskQueueFactory> tq_;
  std::unique_ptr<::rtc::Thread> network_, worker_, signaling_;
  std::shared_ptr<AudioDevices> devices_;
  ::rtc::scoped_refptr<CaptureHold> hold_;
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
  std::shared_ptr<SampleRing> mic_ = std::make_shared<SampleRing>();
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::shared_ptr<Cameras> cameras_;
  std::shared_ptr<shell::PictureStreams> pictures_;
  std::unique_ptr<Session> session_;
  std::shared_ptr<ChangeGate> gate_ = std::make_shared<ChangeGate>();
};

}  // namespace velmora::calls::rtc
