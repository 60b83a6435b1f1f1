/*
 * Switches on display capture in the web views of the two call windows, installs the gate that
 * answers their pages, and reports the outcome as text. For each window, setup and feature_dump
 * schedule work into its web view, then block on an Answer until the work sends a result or the
 * limit passes. Gates and reports share one CaptureState: a gate reads `decision` and raises
 * `delegate_calls`, and setup writes `sender_ready`. Queued work and installed gates hold that
 * state by reference, so it must outlive them.
 */
#include "calls/screencap.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "calls/gate.h"

namespace velmora::calls {

using platform::ViewStatus;

namespace {

constexpr const char* kScreenCapture = "ScreenCaptureEnabled";
constexpr const char* kContentPicker = "UseSCContentSharingPicker";

// The answer of work scheduled into a web view; the work may run after the waiter gave up.
template <typename T>
struct Answer {
  // Guards `value`, which the view's work writes and the waiter reads, possibly on different
  // threads. Both sides own the Answer through a shared_ptr, so a send after a timeout still lands
  // in live memory.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  void send(T v) {
    std::lock_guard lk(mu);
    value = std::move(v);
    cv.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu);
    // The predicate covers a send that came before the wait: the value is already set and the wait
    // returns at once, where a bare wait would have missed the notification.
    cv.wait_for(lk, limit, [&] { return value.has_value(); });
    return value;
  }
};

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Sets one feature to true and returns its report entry. `ok` turns true only after the key was
// found and the set succeeded, so each early return leaves it false.
std::string switch_on(platform::CaptureSwitches& sw, const platform::WebViewRef& view, const std::string& name,
                      bool& ok) {
  ok = false;
  std::vector<platform::EngineFeature> list;
  ViewStatus s = sw.features(view, list);
  if (s == ViewStatus::NoFeatureList) return name + "=YOK(_features bo\u015f d\u00f6nd\u00fc)";
  if (s != ViewStatus::Ok) return name + "=YOK(WKPreferences SPI (_features/_setEnabled:forFeature:) yok)";
  for (const auto& f : list) {
    if (f.key != name) continue;
    if (sw.set_feature(view, name, true) != ViewStatus::Ok) return name + "=YOK(preferences yok)";
    ok = true;
    // `f.enabled` comes from the list read before the set, so the entry shows the earlier state:
    // "ScreenCaptureEnabled=on(önce:false)" for a feature that was off.
    return name + "=on(\u00f6nce:" + (f.enabled ? "true" : "false") + ")";
  }
  return name + "=YOK(" + name + " feature listesinde yok)";
}

}  // namespace

platform::CaptureGate gate_for(CaptureState& st, std::string label) {
  return [&st, label = std::move(label)](platform::CaptureKind kind, const std::string& uri) {
    // Loaded on each request, so a changed decision also applies to gates already installed.
    std::int64_t decision = st.decision.load();
    if (kind == platform::CaptureKind::Display) ++st.delegate_calls;
    return capture_allowed(label, uri, kind, decision);
  };
}

std::pair<std::string, bool> setup_webview(CaptureState& st, const platform::WebViewRef& view) {
  const std::string& label = view.label;
  auto& sw = *st.services.switches;
  // An unreachable view ends here with a one-reason entry, before a feature or the gate is
  // touched.
  switch (sw.reach(view)) {
    case ViewStatus::Ok: break;
    case ViewStatus::NoView: return {label + ": webview null", false};
    case ViewStatus::NoConfiguration: return {label + ": configuration yok", false};
    default: return {label + ": preferences yok", false};
  }
  std::vector<std::string> entries;
  bool capture_on = false, picker_on = false;
  entries.push_back(switch_on(sw, view, kScreenCapture, capture_on));
  // The picker's outcome shows in the entry only; it does not affect the returned flag.
  entries.push_back(switch_on(sw, view, kContentPicker, picker_on));
  // Each window answers its own pages' requests, by that window's rules.
  bool added = false;
  if (auto err = sw.install_gate(view, gate_for(st, label), added)) {
    entries.push_back("delege=HATA(" + *err + ")");
    // Without a gate to answer the pages, the window does not count as ready even if the feature
    // was switched on.
    capture_on = false;
  } else {
    entries.push_back(std::string("delege=") + (added ? "eklendi" : "zaten-var"));
  }
  return {label + ": " + join(entries, " \u00b7 "), capture_on};
}

std::string setup(shell::App& app, CaptureState& st, std::chrono::milliseconds limit) {
  auto& sw = *st.services.switches;
  bool os = sw.os_ready();
  std::vector<std::string> entries;
  for (const char* label : {"call-video", "call-compact"}) {
    shell::Window* w = app.window(label);
    if (!w) {
      entries.push_back(std::string(label) + ": " + label + " penceresi yok");
      continue;
    }
    platform::WebViewRef view{w->native_webview(), label};
    auto answer = std::make_shared<Answer<std::pair<std::string, bool>>>();
    // The work captures `view` and `answer` by value because it may run after this iteration has
    // timed out and moved on.
    if (auto err = sw.run_in_view(view, [&st, view, answer] { answer->send(setup_webview(st, view)); })) {
      entries.push_back(std::string(label) + ": webview i\u015fi zamanlanamad\u0131: " + *err);
      continue;
    }
    // The limit applies to each window separately, so two silent views hold the caller for up to 6
    // seconds at the default 3000 ms.
    auto got = answer->wait(limit);
    if (!got) {
      entries.push_back(std::string(label) + ": webview cevab\u0131 gelmedi: zaman a\u015f\u0131m\u0131");
      continue;
    }
    entries.push_back(got->first);
    // Readiness follows call-video alone and also needs the OS check; call-compact contributes
    // only its report entry.
    if (std::string(label) == "call-video") st.sender_ready = got->second && os;
  }
  entries.push_back(std::string("senderReady=") + (st.sender_ready ? "true" : "false") +
                    " (os14+=" + (os ? "true" : "false") + ")");
  return join(entries, " | ");
}

std::variant<std::string, std::string> feature_dump(shell::App& app, CaptureState& st,
                                                    std::chrono::milliseconds limit) {
  using Result = std::variant<std::string, std::string>;
  // Both alternatives are strings, so the index tells them apart: 0 is the JSON text, 1 the error.
  // The type alone would be ambiguous.
  auto fail = [](std::string e) { return Result(std::in_place_index<1>, std::move(e)); };
  shell::Window* w = app.window("call-video");
  if (!w) return fail("call-video penceresi yok");
  auto& sw = *st.services.switches;
  platform::WebViewRef view{w->native_webview(), "call-video"};
  auto answer = std::make_shared<Answer<Result>>();
  auto work = [&sw, view, answer, fail] {
    ViewStatus s = sw.reach(view);
    if (s == ViewStatus::NoView) return answer->send(fail("webview null"));
    if (s != ViewStatus::Ok) return answer->send(fail("preferences yok"));
    std::vector<platform::EngineFeature> list;
    s = sw.features(view, list);
    if (s == ViewStatus::NoFeatureList) return answer->send(fail("_features bo\u015f"));
    if (s != ViewStatus::Ok) return answer->send(fail("_features SPI yok"));
    std::vector<std::string> pairs;
    for (const auto& f : list) {
      bool wanted = false;
      // Case-sensitive substring match: "ScreenCaptureEnabled" is kept because it contains
      // "Screen".
      for (const char* part : {"Screen", "Capture", "Display", "GetUserMedia", "MediaDevices"})
        wanted = wanted || f.key.find(part) != std::string::npos;
      // Dumping the key through Json quotes and escapes it, so the joined pairs can go straight
      // between the braces of `features`.
      if (wanted) pairs.push_back(shell::Json(f.key).dump() + ":" + (f.enabled ? "true" : "false"));
    }
    answer->send(Result(std::in_place_index<0>, join(pairs, ",")));
  };
  if (auto err = sw.run_in_view(view, work)) return fail("webview i\u015fi zamanlanamad\u0131: " + *err);
  auto got = answer->wait(limit);
  if (!got) return fail("webview cevab\u0131 gelmedi: zaman a\u015f\u0131m\u0131");
  if (got->index() == 1) return *got;
  // Without a permission service this reads false.
  bool tcc = st.services.permission && st.services.permission->screen_preflight();
  return Result(std::in_place_index<0>, "{\"features\":{" + std::get<0>(*got) +
                                            "},\"delegateCalls\":" + std::to_string(st.delegate_calls.load()) +
                                            ",\"decision\":" + std::to_string(st.decision.load()) +
                                            ",\"tccPreflight\":" + (tcc ? "true" : "false") + "}");
}

}  // namespace velmora::calls
