// The media scheme's handler served on loopback as well (shell/loopback_server.h holds the server,
// its token and Host rules): WebKitGTK's media player refuses custom-scheme URLs and takes a 206
// answer's length as the file's, so videos play from http://127.0.0.1:<port>/<token>/<fileId>.
// Each request gets its whole range, streamed as successive 4 MiB windows of the handler until the
// player hangs up. The same server sends the call engine's picture streams to the call windows.
#include <condition_variable>
#include <cstring>
#include <optional>

#include "shell/gtk/gtk_shell.h"
#include "shell/loopback_server.h"

namespace velmora::shell::gtk {

namespace {

constexpr std::uint64_t kWindow = 4ull << 20;

std::optional<std::uint64_t> digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "bytes S-E", "bytes S-" or "bytes S-E/T" of a Content-Range.
bool parse_cr(const std::string& v, std::uint64_t& first, std::uint64_t& last, std::uint64_t& total) {
  std::string_view s = v;
  if (s.rfind("bytes ", 0) != 0) return false;
  s.remove_prefix(6);
  auto dash = s.find('-'), slash = s.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  auto f = digits(s.substr(0, dash)), l = digits(s.substr(dash + 1, slash - dash - 1)), t = digits(s.substr(slash + 1));
  if (!f || !l || !t) return false;
  first = *f;
  last = *l;
  total = *t;
  return true;
}

bool send_text(int fd, const std::string& s) {
  return send_all(fd, s.data(), s.size());
}

}  // namespace

struct MediaLoopback {
  GtkShellApp* app = nullptr;
  const SchemeHandler* handler = nullptr;
  std::string scheme;
  std::unique_ptr<LoopbackServer> server;

  bool stopping() const { return server && server->stopping(); }

  // One window from the handler, called on the main thread as the shell promises it.
  std::optional<SchemeResponse> window(const std::string& file_id, std::optional<std::string> range) {
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<SchemeResponse> resp;
    };
    auto slot = std::make_shared<Slot>();
    SchemeRequest req;
    req.method = "GET";
    req.uri = scheme + "://localhost/" + file_id;
    if (range) req.headers.set("Range", *range);
    req.window = "main";
    const SchemeHandler* h = handler;
    GtkShellApp* a = app;
    a->post_main([a, h, req = std::move(req), slot]() mutable {
      (*h)(*a, std::move(req), [slot](SchemeResponse r) {
        std::lock_guard lk(slot->mu);
        slot->resp = std::move(r);
        slot->cv.notify_all();
      });
    });
    std::unique_lock lk(slot->mu);
    if (!slot->cv.wait_for(lk, std::chrono::seconds(120), [&] { return slot->resp.has_value() || stopping(); }))
      return std::nullopt;
    return std::move(slot->resp);
  }

  void serve(int fd, const std::string& file_id, const std::optional<std::string>& range) {
    // The end asked for ("S-E"); an open or odd range runs to the end of the file.
    std::uint64_t want_end = UINT64_MAX;
    if (range && range->rfind("bytes=", 0) == 0 && range->find(',') == std::string::npos) {
      std::string_view r = std::string_view(*range).substr(6);
      auto dash = r.find('-');
      if (dash != std::string_view::npos && digits(r.substr(0, dash))) {
        if (auto e = digits(r.substr(dash + 1))) want_end = *e;
      }
    }
    auto first = window(file_id, range);
    if (!first) return send_status(fd, 503);
    if (first->status != 200 && first->status != 206) {
      std::string body(first->body.begin(), first->body.end());
      return send_status(fd, first->status, body);
    }
    std::string mime = first->mime.empty() ? "application/octet-stream" : first->mime;
    std::uint64_t total = first->body.size(), got_first = 0,
                  got_last = first->body.empty() ? 0 : first->body.size() - 1;
    for (const auto& [n, v] : first->header_lines)
      if (g_ascii_strcasecmp(n.c_str(), "content-range") == 0) parse_cr(v, got_first, got_last, total);
    std::uint64_t end = total == 0 ? 0 : total - 1;
    if (want_end < end) end = want_end;
    std::uint64_t start = got_first;
    std::string out = range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    out += "Content-Type: " + mime + "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n";
    out += "Content-Length: " + std::to_string(end >= start ? end - start + 1 : 0) + "\r\n";
    if (range)
      out += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total) +
             "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!send_text(fd, out)) return;
    std::uint64_t sent_to = start;  // next byte to send
    SchemeResponse cur = std::move(*first);
    std::uint64_t cur_first = got_first;
    for (;;) {
      std::uint64_t avail_end = cur_first + cur.body.size();  // one past the window
      std::uint64_t stop = std::min(avail_end, end + 1);
      if (stop > sent_to && !send_all(fd, cur.body.data() + (sent_to - cur_first), stop - sent_to)) return;
      sent_to = std::max(sent_to, stop);
      if (sent_to > end || stopping()) return;
      std::uint64_t win_end = std::min(end, sent_to + kWindow - 1);
      auto next = window(file_id, "bytes=" + std::to_string(sent_to) + "-" + std::to_string(win_end));
      if (!next || next->status != 206 || next->body.empty()) return;  // the player sees a short body
      cur = std::move(*next);
      cur_first = sent_to;
    }
  }
};

void GtkShellApp::start_media_loopback() {
  const SchemeHandler* handler = nullptr;
  std::string scheme;
  for (const auto& [name, h] : builder_.schemes)
    if (name == "velmora-media") {
      handler = &h;
      scheme = name;
    }
  if (!handler && !builder_.picture_streams) return;
  auto lb = new MediaLoopback();  // lives for the process: connection threads may outlast run()
  lb->app = this;
  lb->handler = handler;
  lb->scheme = scheme;
  LoopbackServer::Options opts;
  if (handler)
    opts.media = [lb](int fd, const std::string& path, const std::optional<std::string>& range) {
      lb->serve(fd, path, range);
    };
  opts.pictures = builder_.picture_streams;
  opts.picture_origin = std::string(kAppOrigin);
  std::string error;
  lb->server = LoopbackServer::start(std::move(opts), error);
  if (!lb->server) {
    std::fprintf(stderr, "media loopback could not listen: %s\n", error.c_str());
    delete lb;
    return;
  }
  if (handler) media_base_ = lb->server->base();
  if (builder_.picture_streams) builder_.picture_streams->set_base(lb->server->base() + "video/");
  loopback_ = lb;
}

}  // namespace velmora::shell::gtk
