// Capture on Linux. There is no per-application capture authorisation: microphone and camera
// have no OS service (the web engine asks the embedder), and screen capture is granted by the
// desktop portal when a share starts. The web view's switches are WebKitGTK's feature toggles
// and its capture requests arrive as `permission-request`, answered by the product's gate.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "platform/capture.h"
#include "platform/platform.h"

namespace velmora::platform {

namespace {

constexpr const char* kGateKey = "velmora-capture-gate";

// The product's feature names where WebKitGTK calls them differently.
const std::map<std::string, std::string>& renamed() {
  static const std::map<std::string, std::string> m{{"ScreenCapture", "ScreenCaptureEnabled"}};
  return m;
}

std::string product_key(const char* engine) {
  auto it = renamed().find(engine);
  return it == renamed().end() ? std::string(engine) : it->second;
}

class LinuxCapturePermission : public CapturePermission {
 public:
  std::optional<int> device_status(CaptureDevice) override { return std::nullopt; }
  void request_device(CaptureDevice, std::function<void(bool)> done) override { done(true); }
  bool screen_preflight() override { return false; }
  bool screen_request() override { return true; }
};

WebKitWebView* view_of(const WebViewRef& v) {
  return v.native ? WEBKIT_WEB_VIEW(v.native) : nullptr;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* req, gpointer data) {
  std::vector<CaptureKind> kinds;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req)) {
    auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(req);
    if (webkit_user_media_permission_is_for_display_device(um)) {
      kinds.push_back(CaptureKind::Display);
    } else {
      if (webkit_user_media_permission_is_for_audio_device(um)) kinds.push_back(CaptureKind::Microphone);
      if (webkit_user_media_permission_is_for_video_device(um)) kinds.push_back(CaptureKind::Camera);
    }
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(req)) {
    kinds.push_back(CaptureKind::DeviceInfo);
  } else {
    return FALSE;  // not a capture request: the engine's own handling
  }
  bool allow = !kinds.empty();
  try {
    const char* uri = webkit_web_view_get_uri(view);
    auto& gate = *static_cast<CaptureGate*>(data);
    for (CaptureKind k : kinds) allow = gate(k, uri ? uri : "") && allow;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[capture] izin kap\u0131s\u0131 hatas\u0131: %s\n", e.what());
    allow = false;
  } catch (...) {
    allow = false;
  }
  if (allow)
    webkit_permission_request_allow(req);
  else
    webkit_permission_request_deny(req);
  return TRUE;
}

#if WEBKIT_CHECK_VERSION(2, 40, 0)
// "scheme://host[:port]/" of an origin, in the form the gate compares page addresses with.
std::string origin_text(WebKitSecurityOrigin* o) {
  if (!o) return {};
  const char* scheme = webkit_security_origin_get_protocol(o);
  const char* host = webkit_security_origin_get_host(o);
  if (!scheme || !host) return {};  // an opaque origin (sandboxed or data: frames)
  std::string out = std::string(scheme) + "://" + host;
  if (guint16 port = webkit_security_origin_get_port(o)) out += ":" + std::to_string(port);
  return out + "/";
}

// Capture requests do not say which frame asks (WebKit's permissions policy already refuses
// capture to frames of another origin that the page has not delegated it to with `allow`, which
// ours never does); permission queries do name the asking document's origin, so they are judged
// by it: another origin reads "denied".
gboolean on_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  const char* name = webkit_permission_state_query_get_name(query);
  std::string_view n = name ? name : "";
  CaptureKind kind;
  if (n == "microphone")
    kind = CaptureKind::Microphone;
  else if (n == "camera")
    kind = CaptureKind::Camera;
  else if (n == "display-capture")
    kind = CaptureKind::Display;
  else
    return FALSE;
  bool allow = false;
  try {
    allow =
        (*static_cast<CaptureGate*>(data))(kind, origin_text(webkit_permission_state_query_get_security_origin(query)));
  } catch (...) {
    allow = false;
  }
  webkit_permission_state_query_finish(query, allow ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}
#endif

class WebKitCaptureSwitches : public CaptureSwitches {
 public:
  std::optional<std::string> run_in_view(const WebViewRef&, std::function<void()> fn) override {
    if (g_main_context_is_owner(g_main_context_default())) {
      fn();
      return std::nullopt;
    }
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          try {
            (*static_cast<std::function<void()>*>(p))();
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return std::nullopt;
  }

  ViewStatus reach(const WebViewRef& v) override {
    WebKitWebView* view = view_of(v);
    if (!view) return ViewStatus::NoView;
    return webkit_web_view_get_settings(view) ? ViewStatus::Ok : ViewStatus::NoPreferences;
  }

  ViewStatus features(const WebViewRef& v, std::vector<EngineFeature>& out) override {
    if (ViewStatus s = reach(v); s != ViewStatus::Ok) return s;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    WebKitSettings* settings = webkit_web_view_get_settings(view_of(v));
    WebKitFeatureList* list = webkit_settings_get_all_features();
    if (!list) return ViewStatus::NoFeatureList;
    out.clear();
    for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
      WebKitFeature* f = webkit_feature_list_get(list, i);
      out.push_back(
          {product_key(webkit_feature_get_identifier(f)), webkit_settings_get_feature_enabled(settings, f) != FALSE});
    }
    webkit_feature_list_unref(list);
    return out.empty() ? ViewStatus::NoFeatureList : ViewStatus::Ok;
#else
    return ViewStatus::NoFeatureApi;
#endif
  }

  ViewStatus set_feature(const WebViewRef& v, const std::string& key, bool enabled) override {
    if (ViewStatus s = reach(v); s != ViewStatus::Ok) return s;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    WebKitSettings* settings = webkit_web_view_get_settings(view_of(v));
    WebKitFeatureList* list = webkit_settings_get_all_features();
    if (!list) return ViewStatus::NoFeatureList;
    for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
      WebKitFeature* f = webkit_feature_list_get(list, i);
      if (product_key(webkit_feature_get_identifier(f)) == key)
        webkit_settings_set_feature_enabled(settings, f, enabled ? TRUE : FALSE);
    }
    webkit_feature_list_unref(list);
    return ViewStatus::Ok;
#else
    (void)key;
    (void)enabled;
    return ViewStatus::NoFeatureApi;
#endif
  }

  // WebKitGTK has no re-prompt after inactive capture: it asks the embedder each time and the
  // gate answers without a prompt.
  ViewStatus disable_reprompt(const WebViewRef& v, std::string&) override {
    return reach(v);
  }

  ViewStatus enable_media_stream(const WebViewRef& v) override {
    if (ViewStatus s = reach(v); s != ViewStatus::Ok) return s;
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view_of(v)), TRUE);
    return ViewStatus::Ok;
  }

  std::optional<std::string> install_gate(const WebViewRef& v, CaptureGate gate, bool& added) override {
    WebKitWebView* view = view_of(v);
    added = false;
    if (!view) return "web view yok";
    if (g_object_get_data(G_OBJECT(view), kGateKey)) return std::nullopt;
    auto* heap = new CaptureGate(std::move(gate));
    gulong id = g_signal_connect_data(
        view, "permission-request", G_CALLBACK(on_permission_request), heap,
        [](gpointer p, GClosure*) { delete static_cast<CaptureGate*>(p); }, GConnectFlags(0));
    if (id == 0) return "permission-request ba\u011flanamad\u0131";
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    // The same gate, its own copy: each handler's data lives as long as its connection.
    auto* query_gate = new CaptureGate(*heap);
    g_signal_connect_data(
        view, "query-permission-state", G_CALLBACK(on_permission_query), query_gate,
        [](gpointer p, GClosure*) { delete static_cast<CaptureGate*>(p); }, GConnectFlags(0));
#endif
    g_object_set_data(G_OBJECT(view), kGateKey, GINT_TO_POINTER(1));
    added = true;
    return std::nullopt;
  }

  // The desktop portal picks screens and windows; no OS version stands in the way.
  bool os_ready() override {
    return true;
  }
};

}  // namespace

Capture make_capture() {
  return {std::make_shared<LinuxCapturePermission>(), std::make_shared<WebKitCaptureSwitches>()};
}

}  // namespace velmora::platform
