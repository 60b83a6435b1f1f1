// The library's audio device module on the sound server: a mono record stream and a mono
// playback stream at 48 kHz (the server mixes it into the sink's channels), open only between
// Start and Stop, cut into and filled from the library's 10 ms frames on the pulse thread. The
// server hands out and asks for 20 ms at a time: each wake of the pulse thread costs more than
// the work of a frame, so two frames go to the library per wake.
//
// The library's AudioDeviceBuffer is not used: it aborts unless it is made, started, stopped and
// destroyed on one thread, and the module's last reference may go on any of the engine's.
#include "calls/rtc/pulse_audio.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "api/make_ref_counted.h"

namespace velmora::calls::rtc {
namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kFramesPer10ms = kRate / 100;
constexpr size_t kRecordChannels = 1;
constexpr size_t kPlayoutChannels = 1;
// What the server hands out (recording) and asks for (playout) at a time, in 10 ms frames.
constexpr uint32_t kFramesPerWake = 2;
constexpr size_t kSampleBytes = sizeof(int16_t);
// How long Stop waits for the server to drop the stream before letting go of it anyway.
constexpr std::chrono::milliseconds kCloseLimit{1000};

int latency_ms(pa_stream* s, int previous) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &usec, &negative) != 0) return previous;
  return negative ? 0 : static_cast<int>(std::min<pa_usec_t>(usec / 1000, 10000));
}

void copy_text(const std::string& text, char* out, size_t size) {
  if (!out) return;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

class PulseAudioDeviceModule : public webrtc::AudioDeviceModule, private PulseStreamRouter {
 public:
  explicit PulseAudioDeviceModule(std::shared_ptr<PulseSession> session) : session_(std::move(session)) {
    PulseLoopLock lock(session_->loop());
    session_->set_router(this);
  }

  ~PulseAudioDeviceModule() override {
    Terminate();
    PulseLoopLock lock(session_->loop());
    session_->set_router(nullptr);
  }

  int32_t ActiveAudioLayer(AudioLayer* layer) const override {
    if (!layer) return -1;
    *layer = kLinuxPulseAudio;
    return 0;
  }

  int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override {
    PulseLoopLock lock(session_->loop());
    transport_ = transport;
    return 0;
  }

  // The library aborts the process when Init fails, so no sound server is no failure here: the
  // module comes up without devices, and streams fail (InitRecording, InitPlayout) until a server
  // answers them.
  int32_t Init() override {
    std::lock_guard guard(mutex_);
    if (!initialized_) {
      session_->connect();
      initialized_ = true;
    }
    return 0;
  }

  int32_t Terminate() override {
    stop(record_);
    stop(playout_);
    std::lock_guard guard(mutex_);
    initialized_ = false;
    return 0;
  }

  bool Initialized() const override { return initialized_; }

  int16_t PlayoutDevices() override { return device_count(false); }
  int16_t RecordingDevices() override { return device_count(true); }
  int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                            char guid[webrtc::kAdmMaxGuidSize]) override {
    return device_name(false, index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override {
    return device_name(true, index, name, guid);
  }
  int32_t SetPlayoutDevice(uint16_t index) override { return set_device(false, index); }
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(uint16_t index) override { return set_device(true, index); }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return -1; }

  int32_t PlayoutIsAvailable(bool* available) override { return is_available(false, available); }
  int32_t RecordingIsAvailable(bool* available) override { return is_available(true, available); }
  int32_t InitPlayout() override { return init(playout_); }
  int32_t InitRecording() override { return init(record_); }
  bool PlayoutIsInitialized() const override { return playout_.initialized; }
  bool RecordingIsInitialized() const override { return record_.initialized; }

  int32_t StartPlayout() override { return start(playout_); }
  int32_t StopPlayout() override { return stop(playout_); }
  bool Playing() const override { return playout_.active; }
  int32_t StartRecording() override { return start(record_); }
  int32_t StopRecording() override { return stop(record_); }
  bool Recording() const override { return record_.active; }

  // No mixer of our own: the desktop's sound settings own the volumes.
  int32_t InitSpeaker() override { return initialized_ ? 0 : -1; }
  bool SpeakerIsInitialized() const override { return initialized_; }
  int32_t InitMicrophone() override { return initialized_ ? 0 : -1; }
  bool MicrophoneIsInitialized() const override { return initialized_; }
  int32_t SpeakerVolumeIsAvailable(bool* available) override { return unavailable(available); }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool* available) override { return unavailable(available); }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool* available) override { return unavailable(available); }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool*) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool* available) override { return unavailable(available); }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool*) const override { return -1; }

  // Both directions are mono: a call's audio is, and the library then mixes, analyses for the echo
  // canceller and hands over one channel instead of two.
  int32_t StereoPlayoutIsAvailable(bool* available) const override { return answer(available, false); }
  int32_t SetStereoPlayout(bool enable) override { return enable ? -1 : 0; }
  int32_t StereoPlayout(bool* enabled) const override { return answer(enabled, false); }
  int32_t StereoRecordingIsAvailable(bool* available) const override { return answer(available, false); }
  int32_t SetStereoRecording(bool enable) override { return enable ? -1 : 0; }
  int32_t StereoRecording(bool* enabled) const override { return answer(enabled, false); }

  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    if (!delay_ms) return -1;
    *delay_ms = static_cast<uint16_t>(playout_.delay_ms.load());
    return 0;
  }

  bool BuiltInAECIsAvailable() const override { return false; }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return -1; }
  int32_t EnableBuiltInAGC(bool) override { return -1; }
  int32_t EnableBuiltInNS(bool) override { return -1; }

 private:
  struct Direction {
    explicit Direction(bool in)
        : input(in), channels(in ? kRecordChannels : kPlayoutChannels), frame(kFramesPer10ms * channels) {}
    const bool input;
    const size_t channels;
    std::atomic<bool> initialized{false};
    std::atomic<bool> active{false};  // between Start and Stop, whether or not a stream is open
    std::atomic<int> delay_ms{0};
    // Loop lock.
    PulseStream stream;
    std::string device;  // the route the stream was opened on
    // One 10 ms frame: record fills it up to `used`; playout hands it out from `used` on.
    std::vector<int16_t> frame;
    size_t used = 0;
  };

  static int32_t unavailable(bool* available) { return answer(available, false); }
  static int32_t answer(bool* out, bool value) {
    if (!out) return -1;
    *out = value;
    return 0;
  }

  std::vector<AudioDeviceInfo> devices_of(bool input) {
    std::vector<AudioDeviceInfo> all = session_->list();
    std::erase_if(all, [input](const AudioDeviceInfo& d) { return d.input != input; });
    return all;
  }

  // The library counts devices by index. Index 0 is the server's default, as the library's own
  // Linux modules have it (it selects index 0 when it starts), then the list in its order.
  int16_t device_count(bool input) {
    size_t n = devices_of(input).size();
    return n == 0 ? 0 : static_cast<int16_t>(std::min<size_t>(n + 1, INT16_MAX));
  }

  int32_t device_name(bool input, uint16_t index, char* name, char* guid) {
    if (!name) return -1;
    std::vector<AudioDeviceInfo> list = devices_of(input);
    if (list.empty() || index > list.size()) return -1;
    if (index == 0) {
      auto d = std::find_if(list.begin(), list.end(), [](const AudioDeviceInfo& x) { return x.is_default; });
      copy_text(d == list.end() ? "Default" : d->label, name, webrtc::kAdmMaxDeviceNameSize);
      copy_text("", guid, webrtc::kAdmMaxGuidSize);
    } else {
      copy_text(list[index - 1].label, name, webrtc::kAdmMaxDeviceNameSize);
      copy_text(list[index - 1].id, guid, webrtc::kAdmMaxGuidSize);
    }
    return 0;
  }

  int32_t set_device(bool input, uint16_t index) {
    std::string id;
    if (index > 0) {
      std::vector<AudioDeviceInfo> list = devices_of(input);
      if (index > list.size()) return -1;
      id = list[index - 1].id;
    }
    bool ok = input ? session_->select_input(id) : session_->select_output(id);
    return ok ? 0 : -1;
  }

  int32_t is_available(bool input, bool* available) {
    if (!available) return -1;
    *available = initialized_ && !devices_of(input).empty();
    return 0;
  }

  int32_t init(Direction& d) {
    std::lock_guard guard(mutex_);
    if (!initialized_) return -1;
    if (d.initialized) return 0;
    // Connects when there was no server at Init or it went away since.
    if (!session_->connect() || devices_of(d.input).empty()) return -1;
    d.initialized = true;
    return 0;
  }

  int32_t start(Direction& d) {
    std::lock_guard guard(mutex_);
    if (!d.initialized) return -1;
    if (d.active) return 0;
    PulseLoopLock lock(session_->loop());
    d.active = true;  // before the stream opens, so a reroute during the wait sees it
    if (!open_stream(d) || !wait_ready(d)) {
      d.active = false;
      close_stream(d);
      return -1;
    }
    return 0;
  }

  int32_t stop(Direction& d) {
    std::lock_guard guard(mutex_);
    {
      PulseLoopLock lock(session_->loop());
      d.active = false;
      close_stream(d);
    }
    d.initialized = false;
    return 0;
  }

  // Loop lock held for the rest.
  bool open_stream(Direction& d) {
    pa_context* c = session_->live_context();
    if (!c) return false;
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, static_cast<uint8_t>(d.channels)};
    PulseProplist props = app_proplist();
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "phone");
    PulseStream s(pa_stream_new_with_proplist(c, d.input ? "Call microphone" : "Call", &spec, nullptr, props.get()));
    if (!s) return false;
    pa_stream_set_state_callback(s.get(), on_stream_state, this);
    const std::string& device = session_->route(d.input);
    // No name for the default, so the server (PULSE_SOURCE/PULSE_SINK, the desktop's settings) decides.
    const char* name = device.empty() ? nullptr : device.c_str();
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING);
    const uint32_t bytes_10ms = kFramesPer10ms * kSampleBytes * d.channels;
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    int rc;
    if (d.input) {
      attr.fragsize = kFramesPerWake * bytes_10ms;
      pa_stream_set_read_callback(s.get(), on_read, this);
      rc = pa_stream_connect_record(s.get(), name, &attr, flags);
    } else {
      // 60 ms in the server's buffer: low enough for a call, enough to ride out a busy moment.
      attr.tlength = 6 * bytes_10ms;
      attr.minreq = kFramesPerWake * bytes_10ms;
      pa_stream_set_write_callback(s.get(), on_write, this);
      rc = pa_stream_connect_playback(s.get(), name, &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) {
      pulse_log(::rtc::LS_WARNING, std::string("cannot open a stream on ") + (name ? name : "the default") + ": " +
                                       pa_strerror(pa_context_errno(c)));
      return false;
    }
    d.stream = std::move(s);
    d.device = device;
    d.used = d.input ? 0 : d.frame.size();
    return true;
  }

  bool wait_ready(Direction& d) {
    session_->wait([&d] { return !d.stream || pa_stream_get_state(d.stream.get()) != PA_STREAM_CREATING; });
    return d.stream && pa_stream_get_state(d.stream.get()) == PA_STREAM_READY;
  }

  void close_stream(Direction& d) {
    if (!d.stream) return;
    pa_stream* s = d.stream.get();
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    // Gone from the server before Stop returns, so no stream of ours outlives the call.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && pa_stream_disconnect(s) == 0)
      session_->wait([s] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); }, kCloseLimit);
    d.stream.reset();
  }

  // The session's route changed: a running direction reopens its stream there. Reopening rather
  // than moving keeps a stream on the default following the default.
  void reroute(bool input) override {
    Direction& d = input ? record_ : playout_;
    if (!d.active) return;
    bool alive = d.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(d.stream.get()));
    if (alive && d.device == session_->route(input)) return;
    d.stream.reset();
    if (!open_stream(d)) pulse_log(::rtc::LS_WARNING, input ? "the microphone stopped" : "the call audio stopped");
  }

  static void on_stream_state(pa_stream* s, void* self) {
    pulse_guard("stream state", [&] {
      auto* m = static_cast<PulseAudioDeviceModule*>(self);
      m->session_->signal();
      // A failed stream stays until Stop or the next reroute: it is not freed inside its own callback.
      if (pa_stream_get_state(s) == PA_STREAM_FAILED)
        pulse_log(::rtc::LS_WARNING,
                  std::string("a stream failed: ") + pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    });
  }

  static void on_read(pa_stream* s, size_t, void* self) {
    pulse_guard("recording", [&] { static_cast<PulseAudioDeviceModule*>(self)->read(s); });
  }

  static void on_write(pa_stream* s, size_t bytes, void* self) {
    pulse_guard("playout", [&] { static_cast<PulseAudioDeviceModule*>(self)->write(s, bytes); });
  }

  void read(pa_stream* s) {
    Direction& d = record_;
    if (s != d.stream.get()) return;
    d.delay_ms = latency_ms(s, d.delay_ms);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // No data with a size is a hole: nothing was recorded there.
      if (data) deliver(static_cast<const int16_t*>(data), bytes / kSampleBytes);
      pa_stream_drop(s);
    }
  }

  void deliver(const int16_t* samples, size_t count) {
    Direction& d = record_;
    while (count > 0) {
      size_t take = std::min(count, d.frame.size() - d.used);
      std::copy_n(samples, take, d.frame.data() + d.used);
      d.used += take;
      samples += take;
      count -= take;
      if (d.used < d.frame.size()) break;
      d.used = 0;
      if (!transport_) continue;
      uint32_t new_level = 0;
      // The echo canceller wants the whole round: what is still to be played plus what was recorded.
      auto delay = static_cast<uint32_t>(d.delay_ms + playout_.delay_ms);
      transport_->RecordedDataIsAvailable(d.frame.data(), kFramesPer10ms, kSampleBytes * kRecordChannels,
                                          kRecordChannels, kRate, delay, 0, 0, false, new_level);
    }
  }

  void write(pa_stream* s, size_t bytes) {
    Direction& d = playout_;
    if (s != d.stream.get()) return;
    d.delay_ms = latency_ms(s, d.delay_ms);
    const size_t frame_bytes = kSampleBytes * kPlayoutChannels;
    while (bytes >= frame_bytes) {
      void* data = nullptr;
      size_t n = bytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data) return;
      n = std::min(n, bytes);
      n -= n % frame_bytes;
      if (n == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      fill(static_cast<int16_t*>(data), n / kSampleBytes);
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= n;
    }
  }

  void fill(int16_t* out, size_t count) {
    Direction& d = playout_;
    while (count > 0) {
      if (d.used == d.frame.size()) pull();
      size_t take = std::min(count, d.frame.size() - d.used);
      std::copy_n(d.frame.data() + d.used, take, out);
      d.used += take;
      out += take;
      count -= take;
    }
  }

  void pull() {
    Direction& d = playout_;
    size_t frames = 0;
    int64_t elapsed_ms = 0, ntp_ms = 0;
    if (!transport_ || transport_->NeedMorePlayData(kFramesPer10ms, kSampleBytes * kPlayoutChannels, kPlayoutChannels,
                                                    kRate, d.frame.data(), frames, &elapsed_ms, &ntp_ms) != 0)
      frames = 0;
    // Whatever the library did not fill is silence.
    std::fill(d.frame.begin() + static_cast<std::ptrdiff_t>(std::min(frames, kFramesPer10ms) * kPlayoutChannels),
              d.frame.end(), int16_t{0});
    d.used = 0;
  }

  const std::shared_ptr<PulseSession> session_;
  std::mutex mutex_;  // one of the library's calls at a time; taken before any of the session's locks
  std::atomic<bool> initialized_{false};
  Direction record_{true};
  Direction playout_{false};
  webrtc::AudioTransport* transport_ = nullptr;  // loop lock
};

}  // namespace

AudioBackend make_pulse_audio(webrtc::TaskQueueFactory* tq) {
  auto session = std::make_shared<PulseSession>(tq);
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = ::rtc::make_ref_counted<PulseAudioDeviceModule>(session);
  return {std::move(adm), std::move(session)};
}

}  // namespace velmora::calls::rtc
