// OS services of media capture: the OS's own capture authorisation (CapturePermission) and the web
// engine's capture switches and permission requests of one web view (CaptureSwitches). Linux
// implementations live in platform/linux/capture_linux.cpp; tests use platform/capture_fakes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

enum class CaptureDevice { Microphone, Camera };

class CapturePermission {
 public:
  virtual ~CapturePermission() = default;
  // The OS's authorisation status of the device as the capture service numbers it (0 not
  // determined, 1 restricted, 2 denied, 3 granted); nullopt when the OS has no such service.
  virtual std::optional<int> device_status(CaptureDevice device) = 0;
  // Starts the OS prompt for the device; done(granted) runs once on any thread, or never.
  virtual void request_device(CaptureDevice device, std::function<void(bool granted)> done) = 0;
  // Whether screen capture is already granted; never prompts.
  virtual bool screen_preflight() = 0;
  // Asks for screen capture (the OS shows its own prompt or hint); the current grant.
  virtual bool screen_request() = 0;
};

// What a page asks to capture.
enum class CaptureKind { Microphone, Camera, Display, DeviceInfo };

// One web view as the switches see it: the toolkit's object (nullptr when there is none) and the
// window label (the test double's script is keyed by it).
struct WebViewRef {
  void* native = nullptr;
  std::string label;
};

// Why a web view's capture settings could not be reached.
enum class ViewStatus {
  Ok,
  NoView,
  NoConfiguration,
  NoPreferences,
  NoFeatureApi,   // the engine has no switchable features
  NoFeatureList,  // it has, but listed none
};

struct EngineFeature {
  std::string key;
  bool enabled = false;
};

// Answers one capture request of a page: (kind, the URI the web view shows) -> grant.
using CaptureGate = std::function<bool(CaptureKind kind, const std::string& page_uri)>;

class CaptureSwitches {
 public:
  virtual ~CaptureSwitches() = default;
  // Runs fn inside the view on the main thread: at once when called there, else queued on the
  // main loop. An error text when the work cannot be scheduled.
  virtual std::optional<std::string> run_in_view(const WebViewRef& view, std::function<void()> fn) = 0;
  // The remaining calls run on the main thread.
  // Whether the view's configuration and preferences can be reached.
  virtual ViewStatus reach(const WebViewRef& view) = 0;
  // The engine's preference features in its own order, with their states.
  virtual ViewStatus features(const WebViewRef& view, std::vector<EngineFeature>& out) = 0;
  // Switches a feature that features() listed.
  virtual ViewStatus set_feature(const WebViewRef& view, const std::string& key, bool enabled) = 0;
  // Sets the re-prompt intervals after inactive capture to zero; on failure `missing` names the
  // setter the engine lacks.
  virtual ViewStatus disable_reprompt(const WebViewRef& view, std::string& missing) = 0;
  // Lets the page reach the capture devices at all (the engine's media-stream switch).
  virtual ViewStatus enable_media_stream(const WebViewRef& view) = 0;
  // Connects the gate to the view's capture requests; `added` is false when one was connected
  // before. An error text when it cannot be connected.
  virtual std::optional<std::string> install_gate(const WebViewRef& view, CaptureGate gate, bool& added) = 0;
  // Whether the OS is recent enough for the engine's screen sharing.
  virtual bool os_ready() = 0;
};

struct Capture {
  std::shared_ptr<CapturePermission> permission;
  std::shared_ptr<CaptureSwitches> switches;
};

}  // namespace velmora::platform
