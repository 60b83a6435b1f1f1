// Video constraints as getUserMedia, getDisplayMedia and applyConstraints take them, and what they
// make of a camera's modes: the mode it runs at, the size and rate the track delivers, and the
// constraint that no mode can meet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::calls::rtc {

using Json = nlohmann::json;

// One numeric constraint: a bare number is the ideal.
struct NumberRange {
  std::optional<double> ideal, min, max, exact;
  bool given() const { return ideal || min || max || exact; }
};

struct VideoRequest {
  std::vector<std::string> exact_ids, ideal_ids;
  NumberRange width, height, frame_rate;
};

// TypeError for what is not a constraint of the right type.
VideoRequest video_request(const Json& c);
// The constraints of applyConstraints: the members it names replace the track's.
VideoRequest merged(VideoRequest base, const VideoRequest& next);

struct VideoMode {
  int width = 0, height = 0;
  double fps = 0;
  bool operator==(const VideoMode&) const = default;
};

// Browsers' defaults when nothing is asked for.
inline constexpr VideoMode kDefaultCameraMode{640, 480, 30};

// The mode of `modes` that fits best (a larger one can be scaled down and slowed, a smaller one
// cannot grow), or nullopt with the constraint no mode meets in `failed`.
std::optional<VideoMode> choose_mode(const std::vector<VideoMode>& modes, const VideoRequest& r, std::string& failed);
// What a track captured at `mode` delivers for `r` (or the defaults): scaled down to the ideal,
// max or exact size (even sides; cut to that aspect when both sides are asked) and slowed to the
// ideal, max or exact rate.
VideoMode delivered(const VideoMode& mode, const VideoRequest& r);

// `width` × `height` scaled down (never up, aspect kept, even sides) to fit `max_w` × `max_h`;
// a zero limit is no limit.
std::pair<int, int> fit_within(int width, int height, int max_w, int max_h);

}  // namespace velmora::calls::rtc
