// Track records and the sample rings behind rtc_track_audio_samples.
#include "calls/rtc/tracks.h"

#include <algorithm>
#include <cmath>

#include "calls/rtc/video_track.h"

namespace velmora::calls::rtc {

namespace {

// Audio arrives every 10 ms; after this long without any the stream counts as silent.
constexpr auto kStale = std::chrono::milliseconds(500);

}  // namespace

// Overwrites the oldest samples: of a 480-frame block only the last 256 remain. With two channels
// it reads indices 0, 2, 4 and so on.
void SampleRing::write(const std::int16_t* data, std::size_t frames, std::size_t channels) {
  if (!data || channels == 0) return;
  std::lock_guard lk(mu_);
  for (std::size_t i = 0; i < frames; ++i) {
    buf_[next_] = data[i * channels];
    next_ = (next_ + 1) % kSize;
  }
  last_ = std::chrono::steady_clock::now();
}

std::array<std::uint8_t, SampleRing::kSize> SampleRing::analyser_bytes() const {
  std::array<std::uint8_t, kSize> out;
  out.fill(128);
  std::lock_guard lk(mu_);
  // The first test covers a ring that was never written, whose time stamp is still the default.
  if (last_ == std::chrono::steady_clock::time_point{} || std::chrono::steady_clock::now() - last_ > kStale) return out;
  for (std::size_t i = 0; i < kSize; ++i) {
    // next_ is the slot to be written next and so holds the oldest sample. Silence gives 128,
    // -32768 gives 1, 16384 gives 192 and 32767 gives 255.
    double s = buf_[(next_ + i) % kSize] / 32768.0;
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + 127 * s), 0L, 255L));
  }
  return out;
}

void MicObserver::OnCaptureData(const void* samples, size_t frames, size_t bytes_per_frame, size_t channels, uint32_t) {
  // 16-bit samples only: bytes_per_frame is two bytes per channel.
  if (channels == 0 || bytes_per_frame != 2 * channels) return;
  ring_->write(static_cast<const std::int16_t*>(samples), frames, channels);
}

void TrackSink::OnData(const void* data, int bits, int, size_t channels, size_t frames) {
  // Other sample sizes are dropped, and the ring then reads as silence once it is stale.
  if (bits != 16) return;
  ring_->write(static_cast<const std::int16_t*>(data), frames, channels);
}

Json track_info(const TrackEntry& t) {
  Json settings = Json::object();
  // Device and capture settings belong to local tracks; a remote one reports an empty object.
  if (!t.remote && !t.device_id.empty()) settings["deviceId"] = t.device_id;
  if (!t.remote && t.video) t.video->add_settings(settings);
  return {{"id", t.id},
          {"kind", t.kind},
          {"label", t.label},
          {"enabled", t.enabled},
          {"muted", t.muted},
          {"readyState", t.ended ? "ended" : "live"},
          {"contentHint", t.content_hint},
          {"settings", std::move(settings)},
          {"stream", t.stream.empty() ? Json(nullptr) : Json(t.stream)}};
}

bool valid_content_hint(const std::string& kind, const std::string& hint) {
  // The empty hint is valid for both kinds: it means no hint.
  if (hint.empty()) return true;
  if (kind == "audio") return hint == "speech" || hint == "speech-recognition" || hint == "music";
  // Any kind other than "audio" is judged by the video hints.
  return hint == "motion" || hint == "detail" || hint == "text";
}

}  // namespace velmora::calls::rtc
