// The loopback server: listening, the request line and headers, the token and Host rules, and the
// MJPEG answer of a picture stream.
#include "shell/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace velmora::shell {

namespace {

constexpr char kBoundary[] = "velmora-frame";
// How long a picture viewer waits for a picture before it looks whether it should stop.
constexpr auto kPictureWait = std::chrono::milliseconds(250);
// A viewer that reads nothing for this long is dropped rather than holding its thread.
constexpr int kSendTimeoutSeconds = 10;

// Folds the differences of all bytes into one value instead of stopping at the first mismatch, so
// the time taken does not tell how many leading characters were right. Only a wrong length returns
// early.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string trimmed(std::string v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

// The viewer hung up (an <img> whose src changed or that left the page).
bool peer_gone(int fd) {
  // A zero timeout makes this a look at the socket's state, never a wait.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

}  // namespace

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed connection into an error return; without it SIGPIPE would end the process. A send
// that runs into the socket's timeout also fails here.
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

std::string status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

void send_status(int fd, int status, const std::string& body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (send_all(fd, head.data(), head.size())) send_all(fd, body.data(), body.size());
}

std::unique_ptr<LoopbackServer> LoopbackServer::start(Options opts, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<LoopbackServer> s(new LoopbackServer());
  s->opts_ = std::move(opts);
  s->listen_fd_ = fd;
  s->port_ = ntohs(addr.sin_port);
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  // Each round keeps four random bits, one hex digit, so 32 rounds give 128 bits.
  for (int i = 0; i < 32; ++i) s->token_ += hex[rd() & 15];
  s->base_ = "http://127.0.0.1:" + std::to_string(s->port_) + "/" + s->token_ + "/";
  // Started last, because the thread reads the listening socket and its connections read the port,
  // token and options. It holds a plain pointer, which stays valid since the destructor joins it.
  s->acceptor_ = std::thread([p = s.get()] { p->accept_loop(); });
  return s;
}

LoopbackServer::~LoopbackServer() {
  // The order matters: once the acceptor is joined no connection can be added to open_. Shutting
  // the sockets down then wakes threads blocked in recv or send, and the wait lets those detached
  // threads finish before the members they use are destroyed.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lk(mu_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  cv_.wait(lk, [&] { return open_.empty(); });
  lk.unlock();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 200 ms limit is what lets the loop notice stopping_ when nobody connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    {
      std::lock_guard lk(mu_);
      open_.insert(fd);
    }
    std::thread([this, fd] {
      // An exception that left the thread's function would terminate the whole process, so it ends
      // at this connection.
      try {
        serve(fd);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora: loopback server: %s\n", e.what());
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      std::lock_guard lk(mu_);
      open_.erase(fd);
      // Notified with the lock still held, so the destructor cannot wake, finish and destroy cv_
      // while this call is using it.
      cv_.notify_all();
    }).detach();
  }
}

// Reads up to the blank line that ends the headers, then checks in turn the request line, Host,
// token and method before it looks at the path. The caller closes the connection, so each answer
// simply returns.
void LoopbackServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so the head can grow to at most 16384 + 4096 bytes.
    if (head.size() > 16384) return send_status(fd, 400);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  head.resize(head.find("\r\n\r\n"));
  auto line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  std::optional<std::string> host, range;
  std::size_t pos = line_end;
  // pos stands on the line break before the next header, hence the + 2. For "GET /
  // HTTP/1.1\r\nHost: x" it starts at 14 and the header at 16. With no headers line_end is npos
  // and the loop is skipped.
  while (pos != std::string::npos && pos < head.size()) {
    std::size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    // Header names ignore case; if one is repeated, the last value counts.
    if (::strcasecmp(name.c_str(), "host") == 0) host = value;
    if (::strcasecmp(name.c_str(), "range") == 0) range = value;
  }
  // The target is what lies between the first and the last space. A line with one space or none
  // has no target and gets 400.
  auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return send_status(fd, 400);
  std::string method = request_line.substr(0, sp1), target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Another page on this machine could reach the port; the Host check stops DNS rebinding.
  if (!host || *host != "127.0.0.1:" + std::to_string(port_)) return send_status(fd, 403);
  std::string prefix = "/" + token_ + "/";
  if (target.size() < prefix.size() || !same_secret(target.substr(0, prefix.size()), prefix))
    return send_status(fd, 403);
  // Checked after the token, so a caller without it gets 403 whatever the method.
  if (method != "GET") return send_status(fd, 405);
  std::string path = target.substr(prefix.size());
  // "video/a1?t=5" becomes "video/a1"; without a query or fragment the path stays whole.
  path = path.substr(0, path.find_first_of("?#"));

  static const std::string kVideo = "video/";
  if (path.rfind(kVideo, 0) == 0) {
    // The shared pointer keeps the stream alive while it is being served, even if it is removed
    // from the registry meanwhile.
    auto stream = opts_.pictures ? opts_.pictures->find(path.substr(kVideo.size())) : nullptr;
    if (!stream) return send_status(fd, 404);
    return serve_pictures(fd, *stream);
  }
  if (path.empty() || !opts_.media) return send_status(fd, 404);
  opts_.media(fd, path, range);
}

void LoopbackServer::serve_pictures(int fd, PictureStream& stream) {
  // Each part is followed at once by the next delimiter, so the viewer shows a picture as soon
  // as it has it instead of when the next one comes.
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=";
  out += kBoundary;
  out += "\r\nCache-Control: no-store\r\n";
  if (!opts_.picture_origin.empty()) out += "Access-Control-Allow-Origin: " + opts_.picture_origin + "\r\n";
  out += "Connection: close\r\n\r\n--";
  out += kBoundary;
  if (!send_all(fd, out.data(), out.size())) return;
  // WebKit takes every part for a response of its own and checks it for CORS again.
  const std::string part_cors =
      opts_.picture_origin.empty() ? "" : "Access-Control-Allow-Origin: " + opts_.picture_origin + "\r\n";
  // The number of the last picture sent. As next returns the newest one above it, a slow viewer
  // skips pictures instead of falling behind.
  std::uint64_t seq = 0;
  while (!stopping_) {
    Picture p = stream.next(seq, kPictureWait);
    if (p.jpeg) {
      // One write per part: the viewer's network process wakes once per picture, not three times.
      std::string part = "\r\nContent-Type: image/jpeg\r\n" + part_cors +
                         "Content-Length: " + std::to_string(p.jpeg->size()) + "\r\n\r\n";
      // The 4 is the length of "\r\n--", which goes before the boundary.
      part.reserve(part.size() + p.jpeg->size() + 4 + std::strlen(kBoundary));
      part += *p.jpeg;
      part += "\r\n--";
      part += kBoundary;
      if (!send_all(fd, part.data(), part.size())) return;
      seq = p.seq;
    } else if (stream.ended()) {
      // The delimiter was already sent after the last part; these two dashes turn it into the
      // closing one.
      send_all(fd, "--\r\n", 4);
      return;
    } else if (peer_gone(fd)) {
      // With no picture there is no send that could fail, so a viewer that left is noticed only by
      // this check.
      return;
    }
  }
}

}  // namespace velmora::shell
