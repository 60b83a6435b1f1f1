// What a video track has besides the library's track: its picture stream for the page and, for a
// local track, what captures it and at which settings. Signaling thread; letting it go (or stop())
// stops the capture, frees the camera, ends the picture stream and takes it off the registry.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/media_stream_interface.h"
#include "calls/rtc/cameras.h"
#include "calls/rtc/capture_source.h"
#include "calls/rtc/desktop.h"
#include "calls/rtc/picture_tap.h"
#include "calls/rtc/video_request.h"
#include "shell/picture_streams.h"

namespace velmora::calls::rtc {

struct VideoTrackState {
  VideoTrackState(std::shared_ptr<shell::PictureStreams> streams, std::string id);
  ~VideoTrackState();
  VideoTrackState(const VideoTrackState&) = delete;
  VideoTrackState& operator=(const VideoTrackState&) = delete;

  // The track's frames go to its picture stream from now on (`track` is the library's).
  void attach(const ::rtc::scoped_refptr<webrtc::VideoTrackInterface>& track);
  void stop();
  // The TrackInfo settings of a local track.
  void add_settings(nlohmann::json& settings) const;

  const std::shared_ptr<shell::PictureStreams> streams;
  const std::string id;
  const std::shared_ptr<PictureTap> tap = std::make_shared<PictureTap>();
  ::rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
  // Local tracks.
  ::rtc::scoped_refptr<CaptureSource> source;
  std::unique_ptr<CameraCapture> camera;
  std::unique_ptr<DesktopCapture> desktop;
  VideoRequest request;  // the constraints it runs at; applyConstraints merges into them
  VideoMode mode;        // the camera's own mode
  VideoMode out;         // what the track delivers
  std::string surface;   // screens and windows: "monitor" or "window"
};

}  // namespace velmora::calls::rtc
