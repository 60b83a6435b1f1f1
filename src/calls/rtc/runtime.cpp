// Starting and ending one lifetime of the library.
#include "calls/rtc/runtime.h"

#include "calls/rtc/processing.h"

#include <mutex>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/g711/audio_decoder_g711.h"
#include "api/audio_codecs/g711/audio_encoder_g711.h"
#include "api/audio_codecs/g722/audio_decoder_g722.h"
#include "api/audio_codecs/g722/audio_encoder_g722.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/audio_device_data_observer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "system_wrappers/include/field_trial.h"

namespace velmora::calls::rtc {

namespace {

// RED for Opus is behind a field trial in this library. Sending packets on the worker thread is
// another: the pacer and the transport controller then run there instead of on two task queues of
// their own, which saves two thread wakes per packet. The string must outlive the process.
constexpr char kFieldTrials[] = "WebRTC-Audio-Red-For-Opus/Enabled/WebRTC-SendPacketsOnWorkerThread/Enabled/";

void init_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    webrtc::field_trial::InitFieldTrialsFromString(kFieldTrials);
    ::rtc::InitializeSSL();
    // The library was built with its debug logging on; only what goes wrong reaches stderr.
    ::rtc::LogMessage::LogToDebug(::rtc::LS_WARNING);
  });
}

std::unique_ptr<::rtc::Thread> started(std::unique_ptr<::rtc::Thread> t, const char* name) {
  t->SetName(name, nullptr);
  t->Start();
  return t;
}

}  // namespace

std::unique_ptr<Runtime> Runtime::start(const AudioFactory& audio, const VideoDevices& video, Outbox& out,
                                        std::string& error) {
  init_process_once();
  std::unique_ptr<Runtime> rt(new Runtime);
  rt->tq_ = webrtc::CreateDefaultTaskQueueFactory();
  rt->network_ = started(::rtc::Thread::CreateWithSocketServer(), "velmora-rtc-net");
  rt->worker_ = started(::rtc::Thread::Create(), "velmora-rtc-work");
  rt->signaling_ = started(::rtc::Thread::Create(), "velmora-rtc-sig");

  rt->worker_->BlockingCall([&] {
    try {
      AudioBackend backend = audio(rt->tq_.get());
      if (!backend.adm || !backend.devices) return;
      rt->devices_ = std::move(backend.devices);
      rt->hold_ = ::rtc::make_ref_counted<CaptureHold>(std::move(backend.adm));
      rt->adm_ = webrtc::CreateAudioDeviceWithDataObserver(rt->hold_, std::make_unique<MicObserver>(rt->mic_));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  if (!rt->adm_) {
    if (error.empty()) error = "no audio device";
    return nullptr;
  }

  rt->factory_ = webrtc::CreatePeerConnectionFactory(
      rt->network_.get(), rt->worker_.get(), rt->signaling_.get(), rt->adm_,
      webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus, webrtc::AudioEncoderG722, webrtc::AudioEncoderG711>(),
      webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus, webrtc::AudioDecoderG722, webrtc::AudioDecoderG711>(),
      webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(), nullptr,
      make_audio_processing());
  if (!rt->factory_) {
    error = "the peer connection factory could not be made";
    return nullptr;
  }

  rt->pictures_ = video.pictures;
  rt->signaling_->BlockingCall([&] {
    rt->cameras_ = video.cameras ? video.cameras() : make_v4l2_cameras();
    rt->session_ = std::make_unique<Session>(*rt, out);
  });
  rt->gate_->rt = rt.get();
  std::shared_ptr<ChangeGate> gate = rt->gate_;
  rt->signaling_->BlockingCall([&] {
    rt->cameras_->set_on_change([gate] {
      std::lock_guard lk(gate->mu);
      if (Runtime* r = gate->rt) r->signaling()->PostTask([r] { r->session().cameras_changed(); });
    });
  });
  rt->worker_->BlockingCall([&] {
    rt->devices_->set_on_change([gate] {
      std::lock_guard lk(gate->mu);
      if (Runtime* r = gate->rt) r->signaling()->PostTask([r] { r->session().devices_changed(); });
    });
  });
  return rt;
}

Runtime::~Runtime() {
  {
    std::lock_guard lk(gate_->mu);
    gate_->rt = nullptr;
  }
  // Objects first (their peer connections close), then the factory and its engines, then the
  // audio device the engines were using, each on the thread that owns it.
  if (signaling_)
    signaling_->BlockingCall([&] {
      if (cameras_) cameras_->set_on_change(nullptr);
      session_.reset();
      cameras_.reset();
      factory_ = nullptr;
    });
  if (worker_)
    worker_->BlockingCall([&] {
      if (devices_) devices_->set_on_change(nullptr);
      adm_ = nullptr;
      hold_ = nullptr;
      devices_.reset();
    });
  signaling_.reset();
  worker_.reset();
  network_.reset();
  tq_.reset();
}

}  // namespace velmora::calls::rtc
