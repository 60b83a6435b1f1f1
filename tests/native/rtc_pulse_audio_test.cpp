// The desktop audio module against a real PulseAudio daemon (run-with-pulse.sh: null sinks
// velmora_test_speakers and velmora_test_headset, sine sources velmora_test_mic at 440 Hz and
// velmora_test_headset_mic at 880 Hz), checked from outside with pactl and parec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "calls/rtc/audio_devices.h"
#include "rtc_base/thread.h"
#include "support/test_app.h"

extern char** environ;

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using calls::rtc::AudioBackend;
using calls::rtc::AudioDeviceInfo;

constexpr int kRate = 48000;

struct Output {
  int status = -1;
  std::string out;
};

Output sh(const std::string& cmd) {
  Output o;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int st = ::pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Tone {
  double rms = 0;
  double hz = 0;
};

// Level and frequency. The frequency is the rate over the median period between rising crossings
// of a band around zero, so silence, noise and a gap where a stream moved count for nothing.
Tone analyse(const std::vector<int16_t>& s) {
  Tone t;
  if (s.empty()) return t;
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  t.rms = std::sqrt(sum / double(s.size()));
  std::vector<size_t> rises;
  int side = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    int now = s[i] > 200 ? 1 : s[i] < -200 ? -1 : 0;
    if (now == 1 && side == -1) rises.push_back(i);
    if (now != 0) side = now;
  }
  if (rises.size() < 3) return t;
  std::vector<size_t> periods;
  for (size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
  t.hz = double(kRate) / double(periods[periods.size() / 2]);
  return t;
}

// What a monitor of a null sink hears for half a second: what was played to that sink.
std::vector<int16_t> monitor(const std::string& sink) {
  Output o = sh("parec -d " + sink + ".monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20" +
                " 2>/dev/null | head -c 48000");
  std::vector<int16_t> s(o.out.size() / 2);
  std::memcpy(s.data(), o.out.data(), s.size() * 2);
  // parec's first moments are the server's buffer from before it started.
  s.erase(s.begin(), s.begin() + std::min<size_t>(s.size(), kRate / 10));
  return s;
}

// The library's side: keeps what is recorded and plays a 1 kHz sine wave.
class Transport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* data, size_t frames, size_t bytes_per_frame, size_t channels,
                                  uint32_t rate, uint32_t total_delay_ms, int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard g(mutex_);
    if (frames != 480 || bytes_per_frame != 2 || channels != 1 || rate != 48000) ++bad_format_;
    auto* s = static_cast<const int16_t*>(data);
    recorded_.insert(recorded_.end(), s, s + frames);
    last_delay_ms_ = total_delay_ms;
    arrived_.notify_all();
    return 0;
  }

  int32_t NeedMorePlayData(size_t frames, size_t bytes_per_frame, size_t channels, uint32_t rate, void* data,
                           size_t& frames_out, int64_t* elapsed_ms, int64_t* ntp_ms) override {
    std::lock_guard g(mutex_);
    if (frames != 480 || bytes_per_frame != 2 || channels != 1 || rate != 48000) ++bad_format_;
    auto* out = static_cast<int16_t*>(data);
    for (size_t i = 0; i < frames; ++i) {
      auto v = static_cast<int16_t>(8000 * std::sin(phase_));
      phase_ += 2 * M_PI * 1000 / rate;
      out[i] = v;
    }
    ++played_;
    frames_out = frames;
    *elapsed_ms = *ntp_ms = -1;
    return 0;
  }

  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

  // Drops what came so far and answers the next `count` samples, fewer when they do not come in
  // time. (The sine sources hand out their samples in bursts of a second or two.)
  std::vector<int16_t> record(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mutex_);
    recorded_.clear();
    arrived_.wait_for(l, limit, [&] { return recorded_.size() >= count; });
    return {recorded_.begin(), recorded_.begin() + std::ptrdiff_t(std::min(count, recorded_.size()))};
  }

  size_t played() {
    std::lock_guard g(mutex_);
    return played_;
  }
  int bad_format() {
    std::lock_guard g(mutex_);
    return bad_format_;
  }
  uint32_t last_delay_ms() {
    std::lock_guard g(mutex_);
    return last_delay_ms_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<int16_t> recorded_;
  double phase_ = 0;
  size_t played_ = 0;
  int bad_format_ = 0;
  uint32_t last_delay_ms_ = 0;
};

std::optional<AudioDeviceInfo> find(const std::vector<AudioDeviceInfo>& list, const std::string& id) {
  for (const auto& d : list)
    if (d.id == id) return d;
  return std::nullopt;
}

// Streams of ours on the server: `pactl list` entries that carry the application's name.
int our_streams(const char* kind) {
  Output o = sh(std::string("pactl list ") + kind);
  int n = 0;
  for (size_t at = 0; (at = o.out.find("application.name = \"Velmora\"", at)) != std::string::npos; ++at) ++n;
  return n;
}

// A variable of libpulse's environment for one test (each runs in a process of its own).
class EnvFor {
 public:
  EnvFor(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvFor() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMORA_PULSE")) GTEST_SKIP() << "needs tests/native/run-with-pulse.sh";
    open();
  }

  void TearDown() override {
    if (audio_.adm) audio_.adm->Terminate();
    audio_ = {};
    for (const auto& id : modules_) sh("pactl unload-module " + id);
  }

  void open() {
    audio_ = calls::rtc::make_pulse_audio(tasks_.get());
    audio_.devices->set_on_change([this] { ++changes_; });
    ASSERT_EQ(audio_.adm->Init(), 0);
    ASSERT_EQ(audio_.adm->RegisterAudioCallback(&transport_), 0);
  }

  void start(bool record, bool play) {
    if (record) {
      ASSERT_EQ(audio_.adm->InitRecording(), 0);
      ASSERT_EQ(audio_.adm->StartRecording(), 0);
    }
    if (play) {
      ASSERT_EQ(audio_.adm->InitPlayout(), 0);
      ASSERT_EQ(audio_.adm->StartPlayout(), 0);
    }
  }

  // Half a second of what is recorded from now on.
  Tone recorded() { return analyse(transport_.record(kRate / 2)); }

  std::string load_module(const std::string& args) {
    Output o = sh("pactl load-module " + args);
    EXPECT_EQ(o.status, 0) << args;
    std::string id = o.out.substr(0, o.out.find_first_of("\r\n"));
    modules_.push_back(id);
    return id;
  }

  std::atomic<int> changes_{0};
  Transport transport_;
  std::unique_ptr<webrtc::TaskQueueFactory> tasks_ = webrtc::CreateDefaultTaskQueueFactory();
  AudioBackend audio_;
  std::vector<std::string> modules_;
};

TEST_F(PulseAudioTest, ListsSourcesAndSinksWithoutMonitors) {
  std::vector<AudioDeviceInfo> list = audio_.devices->list();
  struct Expected {
    const char* id;
    const char* label;
    bool input;
    bool is_default;
  };
  for (const Expected& e : {Expected{"velmora_test_mic", "Test microphone", true, true},
                            Expected{"velmora_test_headset_mic", "Test headset microphone", true, false},
                            Expected{"velmora_test_speakers", "Test speakers", false, true},
                            Expected{"velmora_test_headset", "Test headset", false, false}}) {
    auto d = find(list, e.id);
    ASSERT_TRUE(d) << e.id;
    EXPECT_EQ(d->label, e.label);
    EXPECT_EQ(d->input, e.input) << e.id;
    EXPECT_EQ(d->is_default, e.is_default) << e.id;
  }
  for (const auto& d : list) EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;

  // The library's view by index: 0 is the default, then the list in its order.
  for (bool input : {true, false}) {
    std::vector<AudioDeviceInfo> mine;
    for (const auto& d : list)
      if (d.input == input) mine.push_back(d);
    webrtc::AudioDeviceModule& adm = *audio_.adm;
    ASSERT_EQ(input ? adm.RecordingDevices() : adm.PlayoutDevices(), int(mine.size() + 1));
    auto name_of = [&](uint16_t i, char* name, char* guid) {
      return input ? adm.RecordingDeviceName(i, name, guid) : adm.PlayoutDeviceName(i, name, guid);
    };
    char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
    ASSERT_EQ(name_of(0, name, guid), 0);
    EXPECT_STREQ(name, input ? "Test microphone" : "Test speakers");
    EXPECT_STREQ(guid, "");
    for (size_t i = 0; i < mine.size(); ++i) {
      ASSERT_EQ(name_of(uint16_t(i + 1), name, guid), 0);
      EXPECT_EQ(name, mine[i].label);
      EXPECT_EQ(guid, mine[i].id);
    }
    EXPECT_EQ(name_of(uint16_t(mine.size() + 1), name, guid), -1);
  }
}

TEST_F(PulseAudioTest, StreamsExistOnlyBetweenStartAndStop) {
  ASSERT_EQ(audio_.adm->InitRecording(), 0);
  ASSERT_EQ(audio_.adm->InitPlayout(), 0);
  EXPECT_EQ(our_streams("source-outputs"), 0);
  EXPECT_EQ(our_streams("sink-inputs"), 0);

  start(true, true);
  for (const char* kind : {"source-outputs", "sink-inputs"}) {
    EXPECT_EQ(our_streams(kind), 1) << kind;
    std::string props = sh(std::string("pactl list ") + kind).out;
    EXPECT_NE(props.find("media.role = \"phone\""), std::string::npos) << kind;
    EXPECT_NE(props.find("application.icon_name = \"velmora\""), std::string::npos) << kind;
    // Mono both ways: the server spreads the call over the sink's channels.
    EXPECT_NE(props.find(": s16le 1ch 48000Hz"), std::string::npos) << kind << props;
  }
  ASSERT_TRUE(eventually([&] { return transport_.played() > 20; }));
  uint16_t delay = 0;
  ASSERT_EQ(audio_.adm->PlayoutDelay(&delay), 0);
  EXPECT_GT(delay, 0);
  EXPECT_LT(delay, 500);
  // Each recorded frame carries the delay of both directions, for the echo canceller.
  ASSERT_FALSE(transport_.record(480).empty());
  EXPECT_GE(transport_.last_delay_ms(), delay / 2);

  EXPECT_EQ(audio_.adm->StopRecording(), 0);
  EXPECT_EQ(audio_.adm->StopPlayout(), 0);
  EXPECT_FALSE(audio_.adm->Recording());
  EXPECT_FALSE(audio_.adm->Playing());
  // Stop returns once the server dropped them.
  EXPECT_EQ(our_streams("source-outputs"), 0);
  EXPECT_EQ(our_streams("sink-inputs"), 0);

  // A second call opens them again.
  start(true, true);
  EXPECT_EQ(our_streams("source-outputs"), 1);
  audio_.adm->Terminate();
  EXPECT_EQ(our_streams("source-outputs"), 0);
  EXPECT_EQ(our_streams("sink-inputs"), 0);
}

TEST_F(PulseAudioTest, RecordsTheChosenSourceAndSwitchesMidCall) {
  start(true, false);
  Tone t = recorded();
  EXPECT_NEAR(t.hz, 440, 15);
  EXPECT_GT(t.rms, 1000);
  EXPECT_EQ(transport_.bad_format(), 0);

  EXPECT_TRUE(audio_.devices->select_input("velmora_test_headset_mic"));
  EXPECT_NEAR(recorded().hz, 880, 15);

  // An unknown id changes nothing; a sink is not an input.
  EXPECT_FALSE(audio_.devices->select_input("no_such_source"));
  EXPECT_FALSE(audio_.devices->select_input("velmora_test_speakers"));
  EXPECT_NEAR(recorded().hz, 880, 15);

  EXPECT_TRUE(audio_.devices->select_input(""));
  EXPECT_NEAR(recorded().hz, 440, 15);

  // The library's own selection by index goes through the same choice.
  audio_.adm->StopRecording();
  ASSERT_EQ(audio_.adm->SetRecordingDevice(2), 0);  // 0 default, 1 velmora_test_mic, 2 the headset's
  start(true, false);
  EXPECT_NEAR(recorded().hz, 880, 15);
  EXPECT_EQ(our_streams("source-outputs"), 1);
}

// Without a choice the streams name no device, so the environment and the desktop decide.
TEST_F(PulseAudioTest, WithoutAChoiceTheEnvironmentDecides) {
  audio_ = {};
  EnvFor source("PULSE_SOURCE", "velmora_test_headset_mic");
  EnvFor sink("PULSE_SINK", "velmora_test_headset");
  open();
  start(true, true);
  EXPECT_NEAR(recorded().hz, 880, 15);
  EXPECT_NEAR(analyse(monitor("velmora_test_headset")).hz, 1000, 20);
  EXPECT_LT(analyse(monitor("velmora_test_speakers")).rms, 50);
}

TEST_F(PulseAudioTest, PlaysToTheChosenSinkOnly) {
  start(false, true);
  ASSERT_TRUE(eventually([&] { return transport_.played() > 20; }));
  Tone speakers = analyse(monitor("velmora_test_speakers"));
  EXPECT_NEAR(speakers.hz, 1000, 20);
  EXPECT_GT(speakers.rms, 1000);
  EXPECT_LT(analyse(monitor("velmora_test_headset")).rms, 50);

  EXPECT_TRUE(audio_.devices->select_output("velmora_test_headset"));
  EXPECT_FALSE(audio_.devices->select_output("velmora_test_mic"));
  std::this_thread::sleep_for(200ms);
  EXPECT_NEAR(analyse(monitor("velmora_test_headset")).hz, 1000, 20);
  EXPECT_LT(analyse(monitor("velmora_test_speakers")).rms, 50);
  EXPECT_EQ(our_streams("sink-inputs"), 1);
  EXPECT_EQ(transport_.bad_format(), 0);
}

TEST_F(PulseAudioTest, ChosenDeviceThatGoesAwayFallsBackToTheDefault) {
  int before = changes_;
  // pactl hands the arguments to the module as they are: the quotes are the module's.
  std::string source = load_module(R"(module-sine-source source_name=velmora_test_usb_mic frequency=660 )"
                                   R"("source_properties=\"device.description='USB microphone'\"")");
  std::string sink = load_module(R"(module-null-sink sink_name=velmora_test_usb_headset )"
                                 R"("sink_properties=\"device.description='USB headset'\"")");
  ASSERT_TRUE(eventually([&] {
    auto list = audio_.devices->list();
    return find(list, "velmora_test_usb_mic") && find(list, "velmora_test_usb_headset");
  }));
  EXPECT_TRUE(eventually([&] { return changes_ > before; }));
  EXPECT_EQ(find(audio_.devices->list(), "velmora_test_usb_mic")->label, "USB microphone");

  ASSERT_TRUE(audio_.devices->select_input("velmora_test_usb_mic"));
  ASSERT_TRUE(audio_.devices->select_output("velmora_test_usb_headset"));
  start(true, true);
  EXPECT_NEAR(recorded().hz, 660, 15);
  EXPECT_NEAR(analyse(monitor("velmora_test_usb_headset")).hz, 1000, 20);

  before = changes_;
  sh("pactl unload-module " + source);
  sh("pactl unload-module " + sink);
  modules_.clear();
  EXPECT_TRUE(eventually([&] { return changes_ > before; }));
  EXPECT_TRUE(eventually([&] {
    auto list = audio_.devices->list();
    return !find(list, "velmora_test_usb_mic") && !find(list, "velmora_test_usb_headset");
  }));

  // The call goes on, on the defaults.
  EXPECT_TRUE(audio_.adm->Recording());
  EXPECT_TRUE(audio_.adm->Playing());
  EXPECT_NEAR(recorded().hz, 440, 15);
  EXPECT_NEAR(analyse(monitor("velmora_test_speakers")).hz, 1000, 20);
  EXPECT_EQ(our_streams("source-outputs"), 1);
  EXPECT_EQ(our_streams("sink-inputs"), 1);

  // It follows the default from now on, as a call that never chose...
  sh("pactl set-default-source velmora_test_headset_mic");
  EXPECT_NEAR(recorded().hz, 880, 15);
  sh("pactl set-default-source velmora_test_mic");
  EXPECT_NEAR(recorded().hz, 440, 15);

  // ...and choosing the device again once it is back moves the call there.
  load_module("module-sine-source source_name=velmora_test_usb_mic frequency=660");
  ASSERT_TRUE(eventually([&] { return find(audio_.devices->list(), "velmora_test_usb_mic").has_value(); }));
  EXPECT_NEAR(recorded().hz, 440, 15);
  ASSERT_TRUE(audio_.devices->select_input("velmora_test_usb_mic"));
  EXPECT_NEAR(recorded().hz, 660, 15);
}

// A server of the test's own, listening in `dir`, to take away in the middle of a call.
class PrivateDaemon {
 public:
  explicit PrivateDaemon(const std::string& dir) : socket_(dir + "/native") {
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--realtime=no",
                                     "--high-priority=no",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                     "-L",
                                     "module-null-sink",
                                     "-L",
                                     "module-sine-source frequency=440"};
    std::vector<std::string> env_text = {"PULSE_RUNTIME_PATH=" + dir, "HOME=" + dir};
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.rfind("PULSE_", 0) != 0 && v.rfind("HOME=", 0) != 0) env_text.emplace_back(v);
    }
    std::vector<char*> argv, env;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env_text) env.push_back(e.data());
    argv.push_back(nullptr);
    env.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pulseaudio", &quiet, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~PrivateDaemon() { crash(); }

  bool ready() {
    return pid_ > 0 && eventually([&] { return sh("pactl -s unix:" + socket_ + " info >/dev/null 2>&1").status == 0; });
  }
  std::string server() const { return "unix:" + socket_; }
  void crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

TEST(PulseAudioServer, ServerGoingAwayEndsTheStreamsAndItsReturnServesTheNextCall) {
  test::TempDir dir;
  auto daemon = std::make_unique<PrivateDaemon>(dir.path());
  ASSERT_TRUE(daemon->ready());
  EnvFor env("PULSE_SERVER", daemon->server());
  auto tasks = webrtc::CreateDefaultTaskQueueFactory();
  std::atomic<int> changes{0};
  Transport transport;
  AudioBackend audio = calls::rtc::make_pulse_audio(tasks.get());
  audio.devices->set_on_change([&] { ++changes; });
  webrtc::AudioDeviceModule& adm = *audio.adm;
  ASSERT_EQ(adm.Init(), 0);
  adm.RegisterAudioCallback(&transport);
  ASSERT_EQ(adm.InitRecording(), 0);
  ASSERT_EQ(adm.StartRecording(), 0);
  ASSERT_EQ(adm.InitPlayout(), 0);
  ASSERT_EQ(adm.StartPlayout(), 0);
  EXPECT_NEAR(analyse(transport.record(kRate / 2)).hz, 440, 15);
  EXPECT_FALSE(audio.devices->list().empty());

  int before = changes;
  daemon->crash();
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  EXPECT_TRUE(audio.devices->list().empty());
  EXPECT_TRUE(transport.record(1, 500ms).empty());
  EXPECT_EQ(adm.StopRecording(), 0);
  EXPECT_EQ(adm.StopPlayout(), 0);
  EXPECT_EQ(adm.InitRecording(), -1);
  EXPECT_EQ(adm.StartRecording(), -1);

  daemon = std::make_unique<PrivateDaemon>(dir.path());
  ASSERT_TRUE(daemon->ready());
  before = changes;
  ASSERT_EQ(adm.InitRecording(), 0);
  ASSERT_EQ(adm.StartRecording(), 0);
  EXPECT_NEAR(analyse(transport.record(kRate / 2)).hz, 440, 15);
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  EXPECT_FALSE(audio.devices->list().empty());
  EXPECT_EQ(adm.Terminate(), 0);
}

// A socket that takes connections and never answers, like a hung server.
class SilentServer {
 public:
  SilentServer() {
    path_ = dir_.path() + "/native";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) path_.clear();
  }
  ~SilentServer() { ::close(fd_); }
  std::string address() const { return "unix:" + path_; }

 private:
  test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// The library's voice engine on the module, made as the call engine makes it: the module on the
// worker thread, which then runs the library's Init and device set-up on it.
class Library {
 public:
  Library() {
    network_->Start();
    worker_->Start();
    signaling_->Start();
    worker_->BlockingCall([&] { audio_ = calls::rtc::make_pulse_audio(tasks_.get()); });
    factory_ = webrtc::CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), audio_.adm, webrtc::CreateBuiltinAudioEncoderFactory(),
        webrtc::CreateBuiltinAudioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
  }
  ~Library() {
    factory_ = nullptr;
    worker_->BlockingCall([&] { audio_ = {}; });
  }
  bool started() const { return factory_ != nullptr; }
  AudioBackend& audio() { return audio_; }

 private:
  std::unique_ptr<webrtc::TaskQueueFactory> tasks_ = webrtc::CreateDefaultTaskQueueFactory();
  std::unique_ptr<::rtc::Thread> network_ = ::rtc::Thread::CreateWithSocketServer();
  std::unique_ptr<::rtc::Thread> worker_ = ::rtc::Thread::Create();
  std::unique_ptr<::rtc::Thread> signaling_ = ::rtc::Thread::Create();
  AudioBackend audio_;
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

// No server, or one that never answers: the library still starts (it aborts the process when the
// module's Init fails), quickly, and every stream is refused.
TEST(PulseAudioServer, WithoutAServerTheLibraryStartsAndStreamsAreRefused) {
  test::TempDir dir;
  SilentServer silent;
  for (const std::string& address : {"unix:" + dir.path() + "/nothing-here", silent.address()}) {
    SCOPED_TRACE(address);
    EnvFor env("PULSE_SERVER", address);
    auto began = std::chrono::steady_clock::now();
    Library library;
    ASSERT_TRUE(library.started());
    // Bounded by the module's connection limit (a few seconds), not by the server.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

    webrtc::AudioDeviceModule& adm = *library.audio().adm;
    bool available = true;
    EXPECT_EQ(adm.RecordingIsAvailable(&available), 0);
    EXPECT_FALSE(available);
    EXPECT_EQ(adm.RecordingDevices(), 0);
    EXPECT_EQ(adm.PlayoutDevices(), 0);
    began = std::chrono::steady_clock::now();
    EXPECT_EQ(adm.InitRecording(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(adm.StartRecording(), -1);
    EXPECT_EQ(adm.InitPlayout(), -1);
    EXPECT_EQ(adm.StartPlayout(), -1);
    EXPECT_TRUE(library.audio().devices->list().empty());
    EXPECT_FALSE(library.audio().devices->select_input("velmora_test_mic"));
    EXPECT_TRUE(library.audio().devices->select_input(""));
  }
}

}  // namespace
}  // namespace velmora::testing
