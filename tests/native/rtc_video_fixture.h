// The video tests' fixture: the call engine's test application (rtc_fixture.h) with cameras of the
// test's choosing and the loopback server the GTK backend runs (over the engine's picture
// streams), a reader of its MJPEG answers, and cameras a test can unplug.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// jpeglib.h needs stdio.h first (clang-format would sort it after).
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/rtc/cameras.h"
#include "calls/rtc/fake_camera.h"
#include "rtc_fixture.h"
#include "shell/loopback_server.h"

namespace velmora::test {

using calls::rtc::VideoMode;

// Cameras as the test wants them, each showing the test pattern at the mode it is opened at and,
// like a V4L2 device, busy while opened: a second open fails until the first is let go.
class TestCameras : public calls::rtc::Cameras {
 public:
  struct Camera {
    std::string id, label;
    std::vector<VideoMode> modes;
  };
  explicit TestCameras(std::vector<Camera> cameras) : cameras_(std::move(cameras)) {}

  std::vector<calls::rtc::CameraInfo> list() override {
    std::lock_guard lk(mu_);
    std::vector<calls::rtc::CameraInfo> out;
    for (const auto& c : cameras_) out.push_back({c.id, c.label});
    return out;
  }
  std::vector<VideoMode> modes(const std::string& id) override {
    std::lock_guard lk(mu_);
    for (const auto& c : cameras_)
      if (c.id == id) return c.modes;
    return {};
  }
  std::unique_ptr<calls::rtc::CameraCapture> open(const std::string& id, const VideoMode& mode,
                                                  ::rtc::scoped_refptr<calls::rtc::CaptureSource> source) override {
    {
      std::lock_guard lk(mu_);
      if (held_[id] || std::none_of(cameras_.begin(), cameras_.end(), [&](const Camera& c) { return c.id == id; }))
        return nullptr;
      held_[id] = true;
      opened_[id] = mode;
    }
    auto inner = pattern_->open(calls::rtc::kFakeCameraId, mode, std::move(source));
    return std::make_unique<Held>(*this, id, std::move(inner));
  }
  void set_on_change(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    on_change_ = std::move(fn);
  }

  // The camera goes away, as when its cable is pulled.
  void unplug(const std::string& id) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      std::erase_if(cameras_, [&](const Camera& c) { return c.id == id; });
      fn = on_change_;
    }
    if (fn) fn();
  }
  bool held(const std::string& id) {
    std::lock_guard lk(mu_);
    return held_[id];
  }
  // The mode the camera was last opened or set to.
  VideoMode opened(const std::string& id) {
    std::lock_guard lk(mu_);
    return opened_[id];
  }

 private:
  class Held : public calls::rtc::CameraCapture {
   public:
    Held(TestCameras& owner, std::string id, std::unique_ptr<calls::rtc::CameraCapture> inner)
        : owner_(owner), id_(std::move(id)), inner_(std::move(inner)) {}
    ~Held() override {
      inner_.reset();
      std::lock_guard lk(owner_.mu_);
      owner_.held_[id_] = false;
    }
    bool set_mode(const VideoMode& mode) override {
      {
        std::lock_guard lk(owner_.mu_);
        owner_.opened_[id_] = mode;
      }
      return inner_->set_mode(mode);
    }

   private:
    TestCameras& owner_;
    std::string id_;
    std::unique_ptr<calls::rtc::CameraCapture> inner_;
  };

  std::mutex mu_;
  std::vector<Camera> cameras_;
  std::map<std::string, bool> held_;
  std::map<std::string, VideoMode> opened_;
  std::function<void()> on_change_;
  std::shared_ptr<calls::rtc::Cameras> pattern_ = calls::rtc::make_fake_cameras();
};

// A decoded picture: its size and its luma plane.
struct Gray {
  int width = 0, height = 0;
  std::vector<std::uint8_t> luma;
  std::uint8_t at(int x, int y) const { return luma[static_cast<std::size_t>(y) * width + x]; }
};

inline std::optional<Gray> decode_jpeg(const std::string& jpeg) {
  struct Failure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  } fail;
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&fail.mgr);
  fail.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1); };
  Gray g;
  if (setjmp(fail.jump)) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) longjmp(fail.jump, 1);
  d.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  g.width = static_cast<int>(d.output_width);
  g.height = static_cast<int>(d.output_height);
  g.luma.resize(static_cast<std::size_t>(g.width) * g.height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = g.luma.data() + static_cast<std::size_t>(d.output_scanline) * g.width;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return g;
}

inline std::optional<calls::rtc::TestStamp> stamp_of(const Gray& g) {
  return calls::rtc::read_test_stamp(g.luma.data(), g.width, g.width, g.height);
}

inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// One viewer of a loopback URL, as an <img> element reads it: the answer's status and headers,
// then the multipart answer's pictures one by one.
class Viewer {
 public:
  // `host` overrides the Host header ("" sends none); `method` the request's.
  Viewer(std::uint16_t port, const std::string& path, std::optional<std::string> host = std::nullopt,
         const std::string& method = "GET") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string h = host ? *host : "127.0.0.1:" + std::to_string(port);
    std::string req = method + " " + path + " HTTP/1.1\r\n" + (h.empty() ? "" : "Host: " + h + "\r\n") + "\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    if (!fill_until("\r\n\r\n", 5s)) return;
    std::size_t end = buf_.find("\r\n\r\n");
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    status_ = std::stoi(head.substr(head.find(' ') + 1, 3));
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        headers_[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      pos = next;
    }
    auto ct = header("content-type");
    if (auto b = ct.find("boundary="); b != std::string::npos) delimiter_ = "--" + ct.substr(b + 9);
  }
  ~Viewer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  int status() const { return status_; }
  std::string header(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? "" : it->second;
  }
  // The next picture, or nullopt when none came in time or the answer ended (ended() tells).
  std::optional<std::string> next(std::chrono::milliseconds limit = 5s) {
    if (delimiter_.empty() || ended_) return std::nullopt;
    if (!started_) {
      if (!fill_until(delimiter_, limit)) return std::nullopt;
      buf_.erase(0, buf_.find(delimiter_) + delimiter_.size());
      started_ = true;
    }
    if (!fill_size(2, limit)) return std::nullopt;
    if (buf_.compare(0, 2, "--") == 0) {
      ended_ = true;
      return std::nullopt;
    }
    if (!fill_until("\r\n\r\n", limit)) return std::nullopt;
    std::size_t end = buf_.find("\r\n\r\n");
    std::string head = buf_.substr(0, end);
    std::size_t cl = head.find("Content-Length: ");
    if (cl == std::string::npos) return std::nullopt;
    std::size_t length = std::stoul(head.substr(cl + 16));
    buf_.erase(0, end + 4);
    if (!fill_size(length + 2 + delimiter_.size(), limit)) return std::nullopt;
    std::string body = buf_.substr(0, length);
    buf_.erase(0, length + 2 + delimiter_.size());
    ++pictures_;
    return body;
  }
  // The closing delimiter came, or the server closed the connection.
  bool ended() const { return ended_; }
  bool wait_end(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < until) next(100ms);
    return ended_;
  }
  int pictures() const { return pictures_; }

 private:
  bool fill_until(const std::string& marker, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (buf_.find(marker) == std::string::npos)
      if (!read_some(until)) return false;
    return true;
  }
  bool fill_size(std::size_t n, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (buf_.size() < n)
      if (!read_some(until)) return false;
    return true;
  }
  bool read_some(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  int status_ = 0;
  std::map<std::string, std::string> headers_;
  std::string buf_, delimiter_;
  bool started_ = false, ended_ = false;
  int pictures_ = 0;
};

// The application with the engine on the given cameras (the test pattern by default), and the
// loopback server the GTK backend runs, over the engine's picture streams.
struct VideoApp : RtcApp {
  explicit VideoApp(std::shared_ptr<calls::rtc::Cameras> cameras = nullptr)
      : VideoApp(std::move(cameras), std::make_shared<std::shared_ptr<shell::PictureStreams>>()) {}

  bool has_track_event(const std::string& label, const std::string& track, const std::string& type) {
    for (const auto& e : events(label, "rtc:track"))
      if (e.payload["track"] == track && e.payload["type"] == type) return true;
    return false;
  }
  // A viewer of a track's picture stream, from the URL its TrackInfo gives.
  std::unique_ptr<Viewer> view(const Json& track_info) {
    std::string url = track_info.value("stream", "");
    std::string prefix = "http://127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    return std::make_unique<Viewer>(server->port(), url.substr(prefix.size()));
  }
  // The TrackInfo of a camera track the window captures.
  Json camera(const std::string& label, const Json& constraints = true) {
    Json r = ok(label, "rtc_get_user_media", {{"video", constraints}});
    return r.is_object() && r["tracks"].size() == 1 ? r["tracks"][0] : Json();
  }

  std::shared_ptr<shell::PictureStreams> streams;
  std::unique_ptr<shell::LoopbackServer> server;  // goes before the application

 private:
  using Holder = std::shared_ptr<std::shared_ptr<shell::PictureStreams>>;
  VideoApp(std::shared_ptr<calls::rtc::Cameras> cameras, Holder pictures)
      : RtcApp(options(std::move(cameras), pictures)), streams(*pictures) {
    std::string error;
    server = shell::LoopbackServer::start({nullptr, streams, "velmora-app://localhost"}, error);
    if (!server) ADD_FAILURE() << "the loopback server did not start: " << error;
    streams->set_base(server->base() + "video/");
  }
  static app::BuildOptions options(std::shared_ptr<calls::rtc::Cameras> cameras, Holder pictures) {
    app::BuildOptions o;
    o.add_modules = [cameras, pictures](shell::Builder& b, app::Dispatcher& d) {
      calls::rtc::EngineOptions e;
      e.make_audio = calls::rtc::make_test_audio;
      e.make_cameras = cameras ? calls::rtc::CameraFactory([cameras] { return cameras; })
                               : calls::rtc::CameraFactory(calls::rtc::make_fake_cameras);
      calls::rtc::install_engine(b, d, std::move(e));
      *pictures = b.picture_streams;
    };
    return o;
  }
};

// The next picture that decodes, decoded.
inline std::optional<Gray> next_picture(Viewer& v, std::chrono::milliseconds limit = 5s) {
  auto jpeg = v.next(limit);
  if (!jpeg) return std::nullopt;
  return decode_jpeg(*jpeg);
}

}  // namespace velmora::test
