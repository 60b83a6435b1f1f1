// A video track's picture stream and capture, from start to stop.
#include "calls/rtc/video_track.h"

namespace velmora::calls::rtc {

VideoTrackState::VideoTrackState(std::shared_ptr<shell::PictureStreams> s, std::string track_id)
    : streams(std::move(s)), id(std::move(track_id)) {
  if (streams) streams->add(id, tap);
}

VideoTrackState::~VideoTrackState() {
  stop();
}

void VideoTrackState::attach(const ::rtc::scoped_refptr<webrtc::VideoTrackInterface>& t) {
  track = t;
  if (track) track->AddOrUpdateSink(tap.get(), ::rtc::VideoSinkWants());
}

void VideoTrackState::stop() {
  // The capture first: no frame comes after the camera is free.
  camera.reset();
  desktop.reset();
  if (track) {
    track->RemoveSink(tap.get());
    track = nullptr;
  }
  tap->end();
  if (streams) streams->remove(id);
}

void VideoTrackState::add_settings(nlohmann::json& settings) const {
  if (out.width > 0) {
    settings["width"] = out.width;
    settings["height"] = out.height;
    settings["frameRate"] = out.fps;
  }
  if (!surface.empty()) settings["displaySurface"] = surface;
}

}  // namespace velmora::calls::rtc
