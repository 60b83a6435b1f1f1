// The cameras the engine captures from: the library's V4L2 capture, or the test pattern of
// --use-fake-camera. Called on the signaling thread only (the change notice comes from any).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "calls/rtc/capture_source.h"
#include "calls/rtc/video_request.h"

namespace velmora::calls::rtc {

struct CameraInfo {
  std::string id;  // stable while the camera stays plugged into the same port
  std::string label;
};

// A camera being captured; letting it go stops the capture and frees the device at once.
class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  // Runs at another mode (applyConstraints); false when the camera refuses it.
  virtual bool set_mode(const VideoMode& mode) = 0;
};

class Cameras {
 public:
  virtual ~Cameras() = default;
  virtual std::vector<CameraInfo> list() = 0;
  // The modes the camera offers (empty for an unknown id).
  virtual std::vector<VideoMode> modes(const std::string& id) = 0;
  // The camera makes any size and rate up to its modes itself (the test pattern): it is opened at
  // the mode the track delivers instead of one of its own.
  virtual bool makes_any_mode() const { return false; }
  // Frames of camera `id` at `mode` into `source`; null when it cannot be opened.
  virtual std::unique_ptr<CameraCapture> open(const std::string& id, const VideoMode& mode,
                                              ::rtc::scoped_refptr<CaptureSource> source) = 0;
  // Called from any thread when a camera comes or goes.
  virtual void set_on_change(std::function<void()> fn) = 0;
};

using CameraFactory = std::function<std::shared_ptr<Cameras>()>;

std::shared_ptr<Cameras> make_v4l2_cameras();  // v4l2_cameras.cpp
std::shared_ptr<Cameras> make_fake_cameras();  // fake_camera.cpp (--use-fake-camera)

}  // namespace velmora::calls::rtc
