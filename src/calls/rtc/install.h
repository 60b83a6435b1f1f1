// The native call engine as the executable sees it (no library header here: the rest of the
// product is built with NDEBUG, the library's headers must not be).
#pragma once

#include "app/dispatcher.h"
#include "shell/builder.h"

namespace velmora::calls::rtc {

// The engine's command-line switches.
struct EngineSwitches {
  // --use-fake-audio-device: the library's test audio device instead of the sound server.
  bool fake_audio_device = false;
  // --use-fake-camera: one test pattern instead of the cameras.
  bool fake_camera = false;
};
EngineSwitches read_switches(int argc, char** argv);

// Adds the engine (state, commands, page-reset hook) and lists its switches for --help.
void install(shell::Builder& b, app::Dispatcher& d, const EngineSwitches& switches);

}  // namespace velmora::calls::rtc
