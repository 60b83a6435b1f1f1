// The URL schemes of the web context: velmora-app (the embedded page server and the __ipc command
// channel) and the product's own schemes (velmora-media). Requests arrive on the main thread and
// may be answered from any thread; every answer is handed to WebKit on the main thread.
#include <cstring>

#include "shell/gtk/asset_pages.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/json_args.h"

namespace velmora::shell::gtk {

namespace {

// Splits the app scheme in two: a path under this prefix is a command for the shell core, and any
// other path is a page asset served from the task pool. Both branches, and the product's own
// schemes, share one flow: the main thread wraps the WebKit request in a PendingRequest, checks
// it, and passes on a callback that holds that object. The callback may run on another thread,
// since the answer itself hops back to the main thread before it touches WebKit. Refusals use the
// same object with a plain-text status.
constexpr std::string_view kIpcPrefix = "/__ipc/";

Bytes to_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

SchemeResponse text_response(int status, std::string_view text) {
  SchemeResponse r;
  r.status = status;
  r.mime = "text/plain; charset=utf-8";
  r.body = to_bytes(text);
  return r;
}

// A command's error becomes status 400 with its text as the body, so the page tells failure from
// success by the status, not by parsing the body.
SchemeResponse reply_response(const Reply& reply) {
  if (reply.is_error()) return text_response(400, reply.error_text());
  SchemeResponse r;
  if (reply.is_bytes()) {
    r.mime = "application/octet-stream";
    r.body = reply.data();
  } else {
    r.mime = "application/json";
    // The replace handler swaps invalid UTF-8 in a string for U+FFFD; the default handler would
    // throw here and the command's result would be lost.
    r.body = to_bytes(reply.value().dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return r;
}

// Hands a response to WebKit (main thread).
void finish(WebKitURISchemeRequest* request, SchemeResponse resp) {
  // The bytes move to the heap because WebKit reads the stream after this function has returned.
  // The GBytes owns them from here and its free function deletes them with the last reference.
  auto* body = new Bytes(std::move(resp.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, body));
  auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(resp.status), nullptr);
  if (!resp.mime.empty()) webkit_uri_scheme_response_set_content_type(response.get(), resp.mime.c_str());
  // The MIME type alone does not reach fetch(); the page reads the Content-Type header.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool typed = false;
  // Appending keeps repeated names as separate headers. A Content-Type found here or in
  // resp.headers wins; the MIME type fills in only when neither has one, so the page never sees
  // two.
  for (const auto& [name, value] : resp.header_lines) {
    soup_message_headers_append(h, name.c_str(), value.c_str());
    typed = typed || g_ascii_strcasecmp(name.c_str(), "content-type") == 0;
  }
  for (const auto& [name, value] : resp.headers.all()) soup_message_headers_append(h, name.c_str(), value.c_str());
  typed = typed || resp.headers.get("content-type");
  if (!typed && !resp.mime.empty()) soup_message_headers_replace(h, "Content-Type", resp.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One request waiting for its answer. The first answer wins; a request dropped without an answer
// is failed so that the page's promise never hangs.
class PendingRequest {
 public:
  // Takes its own reference, as the answer may come long after WebKit's callback has returned. The
  // deleter runs on whichever thread lets go last, hence the thread check inside it.
  PendingRequest(GtkShellApp& app, WebKitURISchemeRequest* request)
      : app_(app),
        request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), [&app](WebKitURISchemeRequest* r) {
          // WebKit objects are released on the main thread only.
          if (app.on_main_thread())
            g_object_unref(r);
          else
            app.post_main([r] { g_object_unref(r); });
        }) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  // Runs when the last callback holding this object is gone. request_ is still alive in the
  // destructor body, so answer() can use it as usual.
  ~PendingRequest() {
    if (!answered_) answer(text_response(500, "The request was dropped without an answer"));
  }

  void answer(SchemeResponse resp) {
    // The exchange is atomic: if two threads answer at once, one reads false and goes on, the
    // other reads true and its response is discarded.
    if (answered_.exchange(true)) return;
    if (app_.on_main_thread()) {
      finish(request_.get(), std::move(resp));
      return;
    }
    // The posted task holds its own share of the request, not a pointer to this object, which may
    // be destroyed before the main loop runs the task.
    app_.post_main([request = request_, resp = std::move(resp)]() mutable { finish(request.get(), std::move(resp)); });
  }

 private:
  GtkShellApp& app_;
  std::shared_ptr<WebKitURISchemeRequest> request_;
  std::atomic<bool> answered_{false};
};

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers h;
  if (SoupMessageHeaders* sh = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, sh);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) h.set(name, value ? value : "");
  }
  return h;
}

// The request body (empty when there is none); nullopt with the error when it cannot be read.
std::optional<Bytes> request_body(WebKitURISchemeRequest* request, std::string& error) {
  auto in = adopt(webkit_uri_scheme_request_get_http_body(request));
  Bytes out;
  if (!in) return out;
  guint8 buf[64 * 1024];
  // Reads until the stream reports 0 bytes, its end. A read may return less than the buffer, so a
  // short one is not taken as the end. This blocks the calling thread.
  for (;;) {
    GError* raw = nullptr;
    gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, &raw);
    if (n < 0) {
      GErr err(raw);
      error = error_text(err);
      return std::nullopt;
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

// Reduces the header to its bare lower-case type for comparison: "Application/JSON; charset=utf-8"
// gives "application/json". A missing header gives an empty string.
std::string media_type(const Headers& h) {
  std::string ct = h.get("content-type").value_or("");
  ct = ct.substr(0, ct.find(';'));
  GStr lowered(g_ascii_strdown(ct.c_str(), -1));
  GStr stripped(g_strdup(lowered.get()));
  g_strstrip(stripped.get());
  return stripped.get();
}

std::string method_of(WebKitURISchemeRequest* request) {
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  return m && *m ? m : "GET";
}

// The web view's page shows the app origin, and the request says it comes from there.
bool from_app_origin(const GtkShellWindow& win, const Headers& headers) {
  if (!is_app_url(win.url())) return false;
  auto origin = headers.get("origin");
  return !origin || *origin == kAppOrigin;
}

// WebKit calls this from C, which a C++ exception must not unwind through, so everything thrown is
// caught here. self is a borrowed pointer: the app must outlive the web context's use of it.
void app_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  try {
    app->on_app_scheme(request);
  } catch (const std::exception& e) {
    GErr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what()));
    webkit_uri_scheme_request_finish_error(request, err.get());
  } catch (...) {
    GErr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "unknown failure"));
    webkit_uri_scheme_request_finish_error(request, err.get());
  }
}

// The user data of one registered scheme, freed by the destroy function given at registration.
// Both pointers are borrowed.
struct CustomScheme {
  GtkShellApp* app;
  const SchemeHandler* handler;
};

void custom_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<CustomScheme*>(data);
  try {
    entry->app->on_custom_scheme(*entry->handler, request);
  } catch (const std::exception& e) {
    GErr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what()));
    webkit_uri_scheme_request_finish_error(request, err.get());
  } catch (...) {
    GErr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "unknown failure"));
    webkit_uri_scheme_request_finish_error(request, err.get());
  }
}

// Secure keeps WebKit from treating the scheme's content as mixed content; CORS-enabled lets pages
// reach it with cross-origin requests such as fetch().
void register_secure(WebKitWebContext* ctx, const char* scheme) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
}

}  // namespace

void GtkShellApp::register_schemes() {
  WebKitWebContext* ctx = web_context_.get();
  const std::string app_scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(ctx, app_scheme.c_str(), app_scheme_cb, this, nullptr);
  register_secure(ctx, app_scheme.c_str());
  for (const auto& [name, handler] : builder_.schemes) {
    // &handler points into builder_.schemes, so that container must not be changed or moved once
    // the schemes are registered.
    webkit_web_context_register_uri_scheme(ctx, name.c_str(), custom_scheme_cb, new CustomScheme{this, &handler},
                                           [](gpointer p) { delete static_cast<CustomScheme*>(p); });
    register_secure(ctx, name.c_str());
  }
  start_media_loopback();
}

void GtkShellApp::on_app_scheme(WebKitURISchemeRequest* request) {
  auto slot = std::make_shared<PendingRequest>(*this, request);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  std::string uri = raw_uri ? raw_uri : "";
  if (!is_app_url(uri)) return slot->answer(text_response(404, "Not found: " + uri));
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  std::string method = method_of(request);

  if (path.rfind(kIpcPrefix, 0) != 0) {
    if (method != "GET" && method != "HEAD")
      return slot->answer(text_response(405, "Method " + method + " not allowed"));
    // Asset keys are unescaped, so "/a%20b.js" is looked up as "/a b.js". A malformed escape makes
    // GLib return null, and the raw path is then used as the key.
    GStr decoded(g_uri_unescape_string(path.c_str(), nullptr));
    std::string key = decoded ? decoded.get() : path;
    // Decompressing the larger scripts takes a while; the page server runs beside the main loop.
    task_pool().spawn([this, slot, key](std::stop_token) {
      auto asset = config::serve_asset(ctx_.assets, key);
      release_compressed_pages(ctx_.assets, asset.path);
      if (asset.bytes.empty()) return slot->answer(text_response(500, "The page is missing from the build"));
      SchemeResponse r;
      r.mime = asset.mime;
      r.body = std::move(asset.bytes);
      slot->answer(std::move(r));
    });
    return;
  }

  if (method != "POST") return slot->answer(text_response(405, "Method " + method + " not allowed"));
  // The name is everything after the prefix, unescaped: "/__ipc/plugin%3Ax" gives "plugin:x".
  // Unlike an asset path, a malformed escape is refused, as is an empty name.
  GStr name_raw(g_uri_unescape_string(path.c_str() + kIpcPrefix.size(), nullptr));
  if (!name_raw || !*name_raw) return slot->answer(text_response(400, "Invalid command name"));
  std::string name = name_raw.get();
  GtkShellWindow* win = window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!win) return slot->answer(text_response(403, "Command " + name + " not allowed outside the app's windows"));

  Invocation inv;
  inv.command = name;
  inv.window = win->label();
  inv.headers = request_headers(request);
  // Also passed to the core below, which needs it for the plugin commands that get past the next
  // check from another origin.
  bool local = from_app_origin(*win, inv.headers);
  // The grant table refuses plugin commands to other origins; product commands are refused here.
  if (!local && name.rfind("plugin:", 0) != 0)
    return slot->answer(text_response(403, "Command " + name + " not allowed outside the app origin"));

  std::string error;
  // Read only after the window and origin checks, so a refused caller's body is never loaded into
  // memory.
  auto body = request_body(request, error);
  if (!body) return slot->answer(text_response(400, "Could not read the request body: " + error));
  // Raw bytes go to the command unparsed. Any other type, or none at all, is read as JSON, and an
  // empty body counts as {} so that a command without arguments needs no body.
  if (media_type(inv.headers) == "application/octet-stream") {
    inv.payload = std::move(*body);
  } else if (body->empty()) {
    inv.payload = Json::object();
  } else {
    auto args = parse_json_args(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!args) return slot->answer(text_response(400, "Invalid JSON arguments for command " + name));
    inv.payload = std::move(*args);
  }
  core_.handle(inv, local, [slot](Reply reply) { slot->answer(reply_response(reply)); });
}

void GtkShellApp::on_custom_scheme(const SchemeHandler& handler, WebKitURISchemeRequest* request) {
  auto slot = std::make_shared<PendingRequest>(*this, request);
  GtkShellWindow* win = window_for_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest req;
  req.headers = request_headers(request);
  // Stricter than the command channel: there is no exception for other origins here, whatever the
  // scheme.
  if (!win || !from_app_origin(*win, req.headers)) return slot->answer(text_response(403, "Forbidden"));
  req.method = method_of(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  req.window = win->label();
  std::string error;
  auto body = request_body(request, error);
  if (!body) return slot->answer(text_response(400, "Could not read the request body: " + error));
  req.body = std::move(*body);
  // The handler may keep the callback and answer later from any thread; if it drops the callback
  // unused, the slot's destructor sends the 500.
  handler(*this, std::move(req), [slot](SchemeResponse r) { slot->answer(std::move(r)); });
}

}  // namespace velmora::shell::gtk
