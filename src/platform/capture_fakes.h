// Test doubles of the capture services: a scripted OS permission and recording capture switches
// whose web views are scripted per window label.
#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "platform/capture.h"

namespace velmora::platform::fakes {

class ScriptedCapturePermission : public CapturePermission {
 public:
  // How a prompt ends: answered at once, never (the callback is kept), or dropped unanswered.
  enum class Prompt { Grant, Refuse, Never, Drop };

  std::optional<int> device_status(CaptureDevice d) override {
    std::lock_guard lk(mu);
    return d == CaptureDevice::Microphone ? mic : camera;
  }
  void request_device(CaptureDevice d, std::function<void(bool)> done) override {
    Prompt p;
    {
      std::lock_guard lk(mu);
      prompts.push_back(d);
      p = prompt;
      if (p == Prompt::Never) kept.push_back(done);
    }
    if (p == Prompt::Grant) done(true);
    if (p == Prompt::Refuse) done(false);
  }
  bool screen_preflight() override { return screen_granted; }
  bool screen_request() override {
    std::lock_guard lk(mu);
    ++screen_requests;
    return screen_answer;
  }
  std::size_t prompt_count() {
    std::lock_guard lk(mu);
    return prompts.size();
  }

  std::mutex mu;
  std::optional<int> mic = 0, camera = 0;
  Prompt prompt = Prompt::Grant;
  bool screen_granted = false, screen_answer = true;
  std::vector<CaptureDevice> prompts;
  std::vector<std::function<void(bool)>> kept;
  int screen_requests = 0;
};

class RecordingCaptureSwitches : public CaptureSwitches {
 public:
  // The script of one window's web view.
  struct View {
    ViewStatus reach = ViewStatus::Ok;
    ViewStatus list = ViewStatus::Ok;  // NoFeatureApi or NoFeatureList to fail the listing
    std::vector<EngineFeature> features;
    std::optional<std::string> reprompt_missing;
    std::optional<std::string> schedule_error;
    bool hold = false;  // scheduled work is kept, not run (a main loop that never gets to it)
    std::optional<std::string> gate_error;
    bool media_stream = false;
    std::optional<CaptureGate> gate;
  };

  std::optional<std::string> run_in_view(const WebViewRef& v, std::function<void()> fn) override {
    View& s = views[v.label];
    if (s.schedule_error) return s.schedule_error;
    if (s.hold)
      held.push_back(std::move(fn));
    else
      fn();
    return std::nullopt;
  }
  ViewStatus reach(const WebViewRef& v) override { return views[v.label].reach; }
  ViewStatus features(const WebViewRef& v, std::vector<EngineFeature>& out) override {
    View& s = views[v.label];
    if (s.reach != ViewStatus::Ok) return s.reach;
    if (s.list != ViewStatus::Ok) return s.list;
    out = s.features;
    return ViewStatus::Ok;
  }
  ViewStatus set_feature(const WebViewRef& v, const std::string& key, bool enabled) override {
    View& s = views[v.label];
    for (auto& f : s.features)
      if (f.key == key) f.enabled = enabled;
    toggles.emplace_back(v.label, key, enabled);
    return ViewStatus::Ok;
  }
  ViewStatus disable_reprompt(const WebViewRef& v, std::string& missing) override {
    View& s = views[v.label];
    if (s.reach != ViewStatus::Ok) return s.reach;
    if (s.reprompt_missing) {
      missing = *s.reprompt_missing;
      return ViewStatus::NoFeatureApi;
    }
    reprompts.push_back(v.label);
    return ViewStatus::Ok;
  }
  ViewStatus enable_media_stream(const WebViewRef& v) override {
    View& s = views[v.label];
    if (s.reach != ViewStatus::Ok) return s.reach;
    s.media_stream = true;
    return ViewStatus::Ok;
  }
  std::optional<std::string> install_gate(const WebViewRef& v, CaptureGate gate, bool& added) override {
    View& s = views[v.label];
    if (s.gate_error) return s.gate_error;
    added = !s.gate.has_value();
    if (added) s.gate = std::move(gate);
    return std::nullopt;
  }
  bool os_ready() override { return os; }

  // A capture request of the page in the window, as the engine would hand it to the gate;
  // nullopt when no gate is connected (the engine then denies).
  std::optional<bool> request(const std::string& label, CaptureKind kind, const std::string& uri) {
    auto it = views.find(label);
    if (it == views.end() || !it->second.gate) return std::nullopt;
    return (*it->second.gate)(kind, uri);
  }

  std::map<std::string, View> views;
  bool os = true;
  std::vector<std::tuple<std::string, std::string, bool>> toggles;
  std::vector<std::string> reprompts;
  std::vector<std::function<void()>> held;
};

}  // namespace velmora::platform::fakes
