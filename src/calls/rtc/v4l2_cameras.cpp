// Cameras through the library's V4L2 capture. The library lists and opens them; it does not say
// when one is plugged in or out, so /dev is watched for video nodes coming and going.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "calls/rtc/cameras.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_factory.h"
#include "rtc_base/time_utils.h"

namespace velmora::calls::rtc {

namespace {

constexpr std::uint32_t kNameSize = 256;
// udev makes the node and then its permissions; one notice for the lot.
constexpr int kSettleMs = 300;

// Pairs the mode the session compares with the library's full record, so that start() can hand
// back the details VideoMode does not carry.
struct Capability {
  VideoMode mode;
  webrtc::VideoCaptureCapability raw;
};

std::vector<Capability> capabilities(webrtc::VideoCaptureModule::DeviceInfo& info, const std::string& id) {
  std::vector<Capability> out;
  // A negative count, as for a device that cannot be read, gives an empty list because the loop
  // does not run.
  int n = info.NumberOfCapabilities(id.c_str());
  for (int i = 0; i < n; ++i) {
    webrtc::VideoCaptureCapability c;
    if (info.GetCapability(id.c_str(), static_cast<std::uint32_t>(i), c) == 0 && c.width > 0 && c.height > 0)
      out.push_back({{c.width, c.height, static_cast<double>(c.maxFPS)}, c});
  }
  return out;
}

// The camera's frames into the track's source.
class Forward : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit Forward(::rtc::scoped_refptr<CaptureSource> source) : source_(std::move(source)) {}
  void OnFrame(const webrtc::VideoFrame& f) override {
    // A frame without a time stamp of its own gets the current time.
    source_->deliver(f.video_frame_buffer(), f.timestamp_us() > 0 ? f.timestamp_us() : ::rtc::TimeMicros(),
                     f.rotation());
  }

 private:
  ::rtc::scoped_refptr<CaptureSource> source_;
};

class V4l2Capture : public CameraCapture {
 public:
  V4l2Capture(std::string id, ::rtc::scoped_refptr<webrtc::VideoCaptureModule> vcm, std::unique_ptr<Forward> sink)
      : id_(std::move(id)), vcm_(std::move(vcm)), sink_(std::move(sink)) {}
  // The module holds a bare pointer to sink_, and sink_ is destroyed before vcm_. Capture has to
  // stop and the callback has to go here, or a late frame would reach a dead sink.
  ~V4l2Capture() override {
    vcm_->StopCapture();
    vcm_->DeRegisterCaptureDataCallback();
  }
  bool start(const VideoMode& mode) {
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (!info) return false;
    webrtc::VideoCaptureCapability want;
    want.width = mode.width;
    want.height = mode.height;
    want.maxFPS = static_cast<std::int32_t>(mode.fps);
    // Looks up the library's own record for the mode. If several share size and rate the last one
    // wins; if none matches, the request goes out with just size and rate, the rate cut to a whole
    // number (29.97 becomes 29).
    for (const auto& c : capabilities(*info, id_))
      if (c.mode == mode) want = c.raw;
    return vcm_->StartCapture(want) == 0;
  }
  bool set_mode(const VideoMode& mode) override {
    vcm_->StopCapture();
    return start(mode);
  }

 private:
  std::string id_;
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> vcm_;
  std::unique_ptr<Forward> sink_;
};

class V4l2Cameras : public Cameras {
 public:
  ~V4l2Cameras() override { stop_watch(); }

  std::vector<CameraInfo> list() override {
    std::vector<CameraInfo> out;
    // Made afresh for each call, so the list shows the devices present now.
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (!info) return out;
    std::uint32_t n = info->NumberOfDevices();
    for (std::uint32_t i = 0; i < n; ++i) {
      char name[kNameSize] = {}, id[kNameSize] = {};
      // A device without an id is skipped, since it could not be opened later.
      if (info->GetDeviceName(i, name, kNameSize, id, kNameSize) != 0 || !*id) continue;
      out.push_back({id, name});
    }
    return out;
  }

  std::vector<VideoMode> modes(const std::string& id) override {
    std::vector<VideoMode> out;
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (!info) return out;
    for (const auto& c : capabilities(*info, id)) out.push_back(c.mode);
    return out;
  }

  std::unique_ptr<CameraCapture> open(const std::string& id, const VideoMode& mode,
                                      ::rtc::scoped_refptr<CaptureSource> source) override {
    auto vcm = webrtc::VideoCaptureFactory::Create(id.c_str());
    if (!vcm) return nullptr;
    auto sink = std::make_unique<Forward>(std::move(source));
    // Registered before the start so that no first frame is missed. The address stays good when
    // the unique_ptr moves into the capture.
    vcm->RegisterCaptureDataCallback(sink.get());
    auto capture = std::make_unique<V4l2Capture>(id, vcm, std::move(sink));
    // Dropping the capture here runs its destructor, which unregisters the sink.
    if (!capture->start(mode)) return nullptr;
    return capture;
  }

  // `fn` runs on the watcher thread, so it has to hand its work over itself. It must not call
  // set_on_change, which would make that thread join itself.
  void set_on_change(std::function<void()> fn) override {
    stop_watch();
    if (!fn) return;
    int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Without inotify there are no change notices, but listing and opening cameras still work.
    if (in < 0) return;
    if (::inotify_add_watch(in, "/dev", IN_CREATE | IN_DELETE) < 0) {
      ::close(in);
      return;
    }
    // Created before the thread starts, because watch() polls it from its first round.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this, in, fn = std::move(fn)] {
      watch(in, fn);
      ::close(in);
    });
  }

 private:
  // Runs until stop_watch(): every change of a /dev/video* node, settled, is one notice.
  void watch(int in, const std::function<void()>& fn) {
    bool pending = false;
    for (;;) {
      pollfd p[2] = {{in, POLLIN, 0}, {wake_, POLLIN, 0}};
      // Blocks without limit until a video node changes, then waits for 300 ms of quiet. Each
      // event in /dev restarts the wait: changes at 0 and 100 ms give one notice at about 400 ms.
      int r = ::poll(p, 2, pending ? kSettleMs : -1);
      if (r < 0 && errno != EINTR) return;
      // Looked at before the timeout, so a change still settling when the watch stops is not
      // reported.
      if (p[1].revents) return;
      if (r == 0 && pending) {
        pending = false;
        fn();
        continue;
      }
      if (!(p[0].revents & POLLIN)) continue;
      // Aligned because the bytes are read in place as inotify_event records.
      alignas(inotify_event) char buf[4096];
      ssize_t n;
      // The descriptor does not block, so this drains the queue and ends when read returns -1.
      while ((n = ::read(in, buf, sizeof buf)) > 0) {
        for (char* at = buf; at < buf + n;) {
          auto* e = reinterpret_cast<inotify_event*>(at);
          if (e->len && std::strncmp(e->name, "video", 5) == 0) pending = true;
          // Records vary in length: the name, with its padding, follows the fixed part and takes
          // `len` bytes.
          at += sizeof(inotify_event) + e->len;
        }
      }
    }
  }

  void stop_watch() {
    // True before any watch and again after a stop, so repeated calls do nothing.
    if (!watcher_.joinable()) return;
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // Joined before wake_ is closed, as the thread still polls that descriptor until it leaves
    // watch().
    watcher_.join();
    ::close(wake_);
    wake_ = -1;
  }

  std::thread watcher_;
  int wake_ = -1;
};

}  // namespace

std::shared_ptr<Cameras> make_v4l2_cameras() {
  return std::make_shared<V4l2Cameras>();
}

}  // namespace velmora::calls::rtc
