// Streams of JPEG pictures by id, which the loopback server sends to the page as MJPEG: a
// product module (the call engine) adds one per video track, the backend's server reads them.
// Neither side knows the other; this registry is all they share. Every member is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::shell {

struct Picture {
  std::shared_ptr<const std::string> jpeg;  // null: none came in time, or the stream ended
  std::uint64_t seq = 0;                    // grows with every picture of the stream
};

class PictureStream {
 public:
  virtual ~PictureStream() = default;
  // The newest picture with a seq above `after`, waiting up to `wait` for one. Called on the
  // viewers' threads; it may do the encoding there.
  virtual Picture next(std::uint64_t after, std::chrono::milliseconds wait) = 0;
  // No picture will follow.
  virtual bool ended() const = 0;
};

class PictureStreams {
 public:
  void add(const std::string& id, std::shared_ptr<PictureStream> stream);
  void remove(const std::string& id);
  std::shared_ptr<PictureStream> find(const std::string& id) const;

  // The server's URL prefix for the streams, set by the backend once it listens; empty while no
  // server runs (the headless backend), and then url() is empty too.
  void set_base(std::string base);
  std::string url(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<PictureStream>> streams_;
  std::string base_;
};

}  // namespace velmora::shell
