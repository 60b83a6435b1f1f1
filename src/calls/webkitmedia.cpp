/*
 * Changes capture-related engine features in web views and logs each outcome. Failures travel as
 * optional error texts, where nullopt means success, and end in the log rather than stopping the
 * caller. setup_call_video_switches queues its changes into the call-video view, while
 * enable_mock_capture makes its own directly on the calling thread, for each window that captures.
 */
#include "calls/webkitmedia.h"

#include <cstdio>
#include <cstring>

#include "calls/gate.h"

namespace velmora::calls {

using platform::ViewStatus;

namespace {

// Maps Ok to nullopt, so callers can write `if (auto e = ...) return e` and pass on the first
// failure.
std::optional<std::string> reach_error(ViewStatus s) {
  switch (s) {
    case ViewStatus::Ok: return std::nullopt;
    case ViewStatus::NoView: return "WKWebView i\u015faret\u00e7isi null";
    case ViewStatus::NoConfiguration: return "configuration al\u0131namad\u0131";
    case ViewStatus::NoPreferences: return "preferences al\u0131namad\u0131";
    case ViewStatus::NoFeatureApi: return "WKPreferences SPI (_features/_setEnabled:forFeature:) yok";
    case ViewStatus::NoFeatureList: return "_features bo\u015f d\u00f6nd\u00fc";
  }
  // Reached only by a value outside the cases above; having no default label lets compilers warn
  // when an enumerator is added.
  return "?";
}

}  // namespace

void log_to_std(bool error, const std::string& line) {
  std::FILE* f = error ? stderr : stdout;
  std::fprintf(f, "%s\n", line.c_str());
  // Flushed per line, so the text appears at once even when the output is a buffered pipe or file.
  std::fflush(f);
}

std::optional<std::string> set_webkit_feature(platform::CaptureSwitches& sw, const platform::WebViewRef& view,
                                              const std::string& key, bool enabled) {
  if (auto e = reach_error(sw.reach(view))) return e;
  // The list is read first so that an absent key gets its own error text instead of being passed
  // to set_feature.
  std::vector<platform::EngineFeature> list;
  if (auto e = reach_error(sw.features(view, list))) return e;
  for (const auto& f : list)
    if (f.key == key) return reach_error(sw.set_feature(view, key, enabled));
  return key + " listede bulunamad\u0131 (eski WebKit olabilir)";
}

std::optional<std::string> disable_capture_pregrant_window(platform::CaptureSwitches& sw,
                                                           const platform::WebViewRef& view) {
  if (auto e = reach_error(sw.reach(view))) return e;
  std::string missing;
  ViewStatus s = sw.disable_reprompt(view, missing);
  if (s == ViewStatus::Ok) return std::nullopt;
  // A name in `missing` says more than the status does, so it takes precedence over the general
  // text.
  if (!missing.empty()) return "WKPreferences SPI (\"" + missing + "\") yok";
  return reach_error(s);
}

void setup_call_video_switches(shell::App& app, platform::CaptureSwitches& sw, const LogLine& log) {
  shell::Window* w = app.window("call-video");
  if (!w) return;
  platform::WebViewRef view{w->native_webview(), "call-video"};
  // The work holds `sw` by reference and copies `view` and `log`, so `sw` must outlive it. `err`
  // covers scheduling only; the switches' own results reach the log from inside the work.
  auto err = sw.run_in_view(view, [&sw, view, log] {
    if (auto e = set_webkit_feature(sw, view, "GetUserMediaRequiresFocus", false))
      log(true, "[webkitmedia] GetUserMediaRequiresFocus kapat\u0131lamad\u0131 (emniyet tavan\u0131 devrede): " + *e);
    else
      log(false, "[webkitmedia] call-video: GetUserMediaRequiresFocus=false uyguland\u0131");
    // Runs whether or not the first switch succeeded; the two are independent.
    if (auto e = disable_capture_pregrant_window(sw, view))
      log(true, "[webkitmedia] pregrant penceresi kapat\u0131lamad\u0131 (TS kemeri devrede): " + *e);
    else
      log(false, "[webkitmedia] call-video: yakalama pregrant penceresi kapat\u0131ld\u0131 (reprompt=0dk)");
  });
  if (err) log(true, "[webkitmedia] with_webview ba\u015far\u0131s\u0131z: " + *err);
}

namespace {

// Stored without the dashes, and used both to declare the switch and to find it in argv, so the
// two cannot drift apart.
constexpr const char* kMockCaptureSwitch = "use-mock-capture-devices";

}  // namespace

shell::Switch mock_capture_switch() {
  return {kMockCaptureSwitch,
          "For tests: the web engine's mock microphone and camera (a tone and a drawn picture) in the "
          "windows that capture, instead of the desktop's devices"};
}

bool mock_capture_requested(int argc, char** argv) {
  // Starts at 1 to skip the program name. Only the whole argument matches:
  // "--use-mock-capture-devices" does, "--use-mock-capture-devices=1" does not. The prefix test
  // comes first, which makes `argv[i] + 2` valid.
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i] + 2, kMockCaptureSwitch) == 0)
      return true;
  return false;
}

void enable_mock_capture(shell::App& app, platform::CaptureSwitches& sw, const LogLine& log) {
  for (shell::Window* w : app.windows()) {
    if (!window_captures(w->label())) continue;
    platform::WebViewRef view{w->native_webview(), w->label()};
    if (auto e = set_webkit_feature(sw, view, "MockCaptureDevices", true))
      log(true, "[webkitmedia] " + w->label() + ": MockCaptureDevices a\u00e7\u0131lamad\u0131: " + *e);
    else
      log(false, "[webkitmedia] " + w->label() + ": MockCaptureDevices=true uyguland\u0131 (test anahtar\u0131)");
  }
}

}  // namespace velmora::calls
