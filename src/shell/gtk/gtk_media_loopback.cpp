// The media scheme's handler served on loopback as well: WebKitGTK's media player refuses
// custom-scheme URLs and takes a 206 answer's length as the file's, so videos play from
// http://127.0.0.1:<port>/<token>/<fileId>. Only GET, only our Host, only with the random
// 128-bit token; each request gets its whole range, streamed as successive 4 MiB windows of the
// handler until the player hangs up. Connections run on their own threads, never on the task pool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {

namespace {

constexpr std::uint64_t kWindow = 4ull << 20;

bool send_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_text(int fd, const std::string& s) {
  return send_all(fd, s.data(), s.size());
}

void send_status(int fd, int status, const std::string& reason, const std::string& body = {}) {
  send_text(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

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

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
  }
}

}  // namespace

struct MediaLoopback {
  GtkShellApp* app = nullptr;
  const SchemeHandler* handler = nullptr;
  std::string scheme;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::string token;
  std::atomic<bool> stopping{false};

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/"; }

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
    if (!slot->cv.wait_for(lk, std::chrono::seconds(120), [&] { return slot->resp.has_value() || stopping.load(); }))
      return std::nullopt;
    return std::move(slot->resp);
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > 16384) return send_status(fd, 400, "Bad Request");
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    head.resize(head.find("\r\n\r\n"));
    auto line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::optional<std::string> host, range;
    std::size_t pos = line_end;
    while (pos != std::string::npos && pos < head.size()) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (g_ascii_strcasecmp(name.c_str(), "host") == 0) host = value;
      if (g_ascii_strcasecmp(name.c_str(), "range") == 0) range = value;
    }
    auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return send_status(fd, 400, "Bad Request");
    std::string method = request_line.substr(0, sp1), target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Another page on this machine could reach the port; the Host check stops DNS rebinding.
    if (!host || *host != "127.0.0.1:" + std::to_string(port)) return send_status(fd, 403, "Forbidden");
    std::string prefix = "/" + token + "/";
    if (target.size() <= prefix.size() || CRYPTO_memcmp_like(target.substr(0, prefix.size()), prefix))
      return send_status(fd, 404, "Not Found");
    if (method != "GET") return send_status(fd, 405, "Method Not Allowed");
    std::string file_id = target.substr(prefix.size());
    file_id = file_id.substr(0, file_id.find_first_of("?#"));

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
    if (!first) return send_status(fd, 503, "Service Unavailable");
    if (first->status != 200 && first->status != 206) {
      std::string body(first->body.begin(), first->body.end());
      return send_status(fd, first->status, reason(first->status), body);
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
      if (sent_to > end || stopping) return;
      std::uint64_t win_end = std::min(end, sent_to + kWindow - 1);
      auto next = window(file_id, "bytes=" + std::to_string(sent_to) + "-" + std::to_string(win_end));
      if (!next || next->status != 206 || next->body.empty()) return;  // the player sees a short body
      cur = std::move(*next);
      cur_first = sent_to;
    }
  }

  static bool CRYPTO_memcmp_like(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return true;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff != 0;
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::thread([this, fd] {
        guarded("media loopback", [&] { serve(fd); });
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      }).detach();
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
  if (!handler) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    std::fprintf(stderr, "media loopback could not listen: %s\n", std::strerror(errno));
    return;
  }
  auto lb = new MediaLoopback();  // lives for the process: connection threads may outlast run()
  lb->app = this;
  lb->handler = handler;
  lb->scheme = scheme;
  lb->listen_fd = fd;
  lb->port = ntohs(addr.sin_port);
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) lb->token += hex[rd() & 15];
  media_base_ = lb->base();
  std::thread([lb] { lb->accept_loop(); }).detach();
  loopback_ = lb;
}

}  // namespace velmora::shell::gtk
