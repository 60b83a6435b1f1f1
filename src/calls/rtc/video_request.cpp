// Reading video constraints and fitting them to modes.
#include "calls/rtc/video_request.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "calls/rtc/records.h"

namespace velmora::calls::rtc {

namespace {

double non_negative(const Json& v, const char* key) {
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0)
    throw type_error(std::string("`") + key + "` must be a number of at least 0");
  return v.get<double>();
}

NumberRange number_range(const Json& c, const char* key) {
  const Json* v = member(c, key);
  if (!v) return {};
  NumberRange r;
  if (v->is_number()) {
    r.ideal = non_negative(*v, key);
    return r;
  }
  if (!v->is_object()) throw type_error(std::string("`") + key + "` must be a number or {ideal, min, max, exact}");
  if (const Json* x = member(*v, "ideal")) r.ideal = non_negative(*x, key);
  if (const Json* x = member(*v, "min")) r.min = non_negative(*x, key);
  if (const Json* x = member(*v, "max")) r.max = non_negative(*x, key);
  if (const Json* x = member(*v, "exact")) r.exact = non_negative(*x, key);
  return r;
}

// A mode can be scaled down and slowed, never the other way: it meets a constraint when it reaches
// its floor (min, exact) and the floor is under the ceiling (max).
bool reaches(double value, const NumberRange& r) {
  double floor = std::max(r.min.value_or(0), r.exact.value_or(0));
  if (r.max && floor > *r.max) return false;
  if (r.exact && r.min && *r.exact < *r.min) return false;
  return value >= floor;
}

// The W3C fitness distance of a value to the ideal, where a larger value costs half as much: it is
// scaled down to the ideal, only at some cost in work.
double distance(double value, const NumberRange& r) {
  if (!r.ideal || *r.ideal <= 0) return 0;
  double ideal = *r.ideal;
  if (value >= ideal) return 0.5 * (value - ideal) / value;
  return (ideal - value) / ideal;
}

// The value a track delivers from a mode's `native`: the exact one, else the ideal under the max.
std::optional<double> target(double native, const NumberRange& r) {
  std::optional<double> t = r.exact ? r.exact : r.ideal;
  if (r.max) t = t ? std::min(*t, *r.max) : *r.max;
  if (r.min && t) t = std::max(*t, *r.min);
  if (t) t = std::min(*t, native);
  return t;
}

int even(double v) {
  return std::max(2, static_cast<int>(std::lround(v / 2)) * 2);
}

// Browsers' defaults stand in for the ideals the page left out.
VideoRequest with_defaults(VideoRequest r) {
  if (!r.width.given() && !r.height.given()) {
    r.width.ideal = kDefaultCameraMode.width;
    r.height.ideal = kDefaultCameraMode.height;
  }
  if (!r.frame_rate.ideal && !r.frame_rate.exact && !r.frame_rate.max) r.frame_rate.ideal = kDefaultCameraMode.fps;
  return r;
}

}  // namespace

VideoRequest video_request(const Json& c) {
  VideoRequest r;
  if (c.is_boolean()) return r;
  if (!c.is_object()) throw type_error("video constraints must be true or an object");
  device_ids(c, r.exact_ids, r.ideal_ids);
  r.width = number_range(c, "width");
  r.height = number_range(c, "height");
  r.frame_rate = number_range(c, "frameRate");
  return r;
}

VideoRequest merged(VideoRequest base, const VideoRequest& next) {
  base.exact_ids = next.exact_ids;
  base.ideal_ids = next.ideal_ids;
  if (next.width.given()) base.width = next.width;
  if (next.height.given()) base.height = next.height;
  if (next.frame_rate.given()) base.frame_rate = next.frame_rate;
  return base;
}

std::optional<VideoMode> choose_mode(const std::vector<VideoMode>& modes, const VideoRequest& r, std::string& failed) {
  VideoRequest want = with_defaults(r);
  if (!want.frame_rate.ideal) want.frame_rate.ideal = kDefaultCameraMode.fps;
  // An exact value is as good a guide as an ideal: the smallest mode that reaches it wins.
  for (NumberRange* r : {&want.width, &want.height, &want.frame_rate})
    if (r->exact) r->ideal = r->exact;

  const VideoMode* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& m : modes) {
    if (!reaches(m.width, want.width) || !reaches(m.height, want.height) || !reaches(m.fps, want.frame_rate)) continue;
    double d = distance(m.width, want.width) + distance(m.height, want.height) + distance(m.fps, want.frame_rate);
    if (d < best_distance || (d == best_distance && best && m.width * m.height > best->width * best->height)) {
      best = &m;
      best_distance = d;
    }
  }
  if (best) return *best;
  // The first constraint that no mode meets on its own, as browsers name it.
  auto none = [&](auto get, const NumberRange& c) {
    return std::none_of(modes.begin(), modes.end(), [&](const VideoMode& m) { return reaches(get(m), c); });
  };
  if (none([](const VideoMode& m) { return m.width; }, want.width))
    failed = "width";
  else if (none([](const VideoMode& m) { return m.height; }, want.height))
    failed = "height";
  else if (none([](const VideoMode& m) { return m.fps; }, want.frame_rate))
    failed = "frameRate";
  else
    failed = "width";
  return std::nullopt;
}

VideoMode delivered(const VideoMode& mode, const VideoRequest& asked) {
  const VideoRequest r = with_defaults(asked);
  VideoMode out = mode;
  auto w = target(mode.width, r.width), h = target(mode.height, r.height);
  if (w && h) {
    out.width = even(*w);
    out.height = even(*h);
  } else if (w) {
    out.width = even(*w);
    out.height = even(mode.height * *w / mode.width);
  } else if (h) {
    out.height = even(*h);
    out.width = even(mode.width * *h / mode.height);
  }
  if (auto f = target(mode.fps, r.frame_rate)) out.fps = std::max(1.0, *f);
  return out;
}

std::pair<int, int> fit_within(int width, int height, int max_w, int max_h) {
  double s = 1;
  if (max_w > 0) s = std::min(s, static_cast<double>(max_w) / width);
  if (max_h > 0) s = std::min(s, static_cast<double>(max_h) / height);
  if (s >= 1) return {width, height};
  return {even(width * s), even(height * s)};
}

}  // namespace velmora::calls::rtc
