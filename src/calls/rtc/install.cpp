// The executable's engine: the desktop's audio and cameras, or the test device and test pattern
// with their switches. Apart from the command table so that tests, which bring their own audio, do
// not link the desktop's.
#include "calls/rtc/install.h"

#include <cstring>

#include "calls/rtc/engine.h"

namespace velmora::calls::rtc {

namespace {

constexpr const char* kFakeAudioSwitch = "use-fake-audio-device";
constexpr const char* kFakeCameraSwitch = "use-fake-camera";

bool is_switch(const char* arg, const char* name) {
  return arg && std::strncmp(arg, "--", 2) == 0 && std::strcmp(arg + 2, name) == 0;
}

}  // namespace

EngineSwitches read_switches(int argc, char** argv) {
  EngineSwitches s;
  for (int i = 1; i < argc; ++i) {
    s.fake_audio_device |= is_switch(argv[i], kFakeAudioSwitch);
    s.fake_camera |= is_switch(argv[i], kFakeCameraSwitch);
  }
  return s;
}

void install(shell::Builder& b, app::Dispatcher& d, const EngineSwitches& switches) {
  b.switches.push_back({kFakeAudioSwitch,
                        "For tests: a 440 Hz tone as the microphone and a sink that counts what it plays "
                        "(VELMORA_FAKE_AUDIO_OUT names a WAV file for it) instead of the sound server"});
  b.switches.push_back({kFakeCameraSwitch,
                        "For tests: one camera showing a moving test pattern with its frame number and "
                        "capture time drawn in, instead of the cameras"});
  EngineOptions opts;
  opts.make_audio = switches.fake_audio_device ? make_test_audio : make_pulse_audio;
  if (switches.fake_camera) opts.make_cameras = make_fake_cameras;
  install_engine(b, d, std::move(opts));
}

}  // namespace velmora::calls::rtc
