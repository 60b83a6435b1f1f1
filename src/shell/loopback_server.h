// The HTTP server on 127.0.0.1 that the web view reads media and video from where it cannot take
// them from a custom scheme (see gtk/gtk_media_loopback.cpp). An ephemeral port; every request
// must carry the random 128-bit token as its first path segment and the server's own Host (no
// DNS rebinding); GET only. "/<token>/video/<id>" is a picture stream sent as MJPEG; any other
// path is handed to the media handler. Each connection has its own thread, never the task pool's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shell/picture_streams.h"

namespace velmora::shell {

class LoopbackServer {
 public:
  // A media request: the path after the token (without query or fragment) and its Range header.
  // It writes its whole answer to the connection (send_all, send_status).
  using MediaHandler = std::function<void(int fd, const std::string& path, const std::optional<std::string>& range)>;
  struct Options {
    MediaHandler media;                        // none: media paths answer 404
    std::shared_ptr<PictureStreams> pictures;  // none: picture paths answer 404
    std::string picture_origin;                // the origin that may read the pictures' pixels
  };

  // Listening, or null with the reason in `error`.
  static std::unique_ptr<LoopbackServer> start(Options opts, std::string& error);
  // Stops accepting, closes the open connections and waits for their threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>/<token>/"; picture streams are under base() + "video/".
  const std::string& base() const { return base_; }
  std::uint16_t port() const { return port_; }
  bool stopping() const { return stopping_; }

 private:
  LoopbackServer() = default;
  void accept_loop();
  void serve(int fd);
  void serve_pictures(int fd, PictureStream& stream);

  Options opts_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string base_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<int> open_;  // connections being served
};

// Writing answers: false once the viewer is gone (or stalled past the send timeout).
bool send_all(int fd, const void* data, std::size_t size);
void send_status(int fd, int status, const std::string& body = {});
std::string status_reason(int status);

}  // namespace velmora::shell
