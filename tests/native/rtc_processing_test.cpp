// The audio processing of the voice engine, fed directly with a far end, its echo in the room
// and a near-end voice: the echo goes, the voice stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "calls/rtc/processing.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = kRate / 100;
constexpr double kPi = 3.14159265358979323846;

// A far end that talks: noise through a low-pass, in bursts of syllables, about -20 dBFS.
std::vector<float> far_voice(int frames) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.f, 1.f);
  std::vector<float> out(static_cast<std::size_t>(frames) * kFrame);
  float lp = 0.f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    lp += 0.25f * (noise(rng) - lp);
    double t = static_cast<double>(i) / kRate;
    double syllables = 0.5 + 0.5 * std::sin(2 * kPi * 3 * t);
    out[i] = static_cast<float>(lp * 0.25 * syllables);
  }
  return out;
}

// What the microphone hears of the loudspeaker: two reflections, the first 40 ms late.
std::vector<float> room_echo(const std::vector<float>& far) {
  constexpr std::size_t kFirst = kRate * 40 / 1000, kSecond = kRate * 55 / 1000;
  std::vector<float> out(far.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = 0.3f * (i >= kFirst ? far[i - kFirst] : 0.f) + 0.1f * (i >= kSecond ? far[i - kSecond] : 0.f);
  return out;
}

// Runs the engine's processing as the voice engine configures it for a call with the browsers'
// defaults (or with echo cancellation off), 10 ms at a time, render before capture.
std::vector<float> process(const std::vector<float>& render, const std::vector<float>& capture, bool echo = true) {
  auto apm = velmora::calls::rtc::make_audio_processing();
  webrtc::AudioProcessing::Config c;
  c.echo_canceller.enabled = echo;
  c.high_pass_filter.enabled = true;
  c.noise_suppression.enabled = true;
  c.gain_controller1.enabled = true;
  c.gain_controller1.mode = webrtc::AudioProcessing::Config::GainController1::kAdaptiveAnalog;
  apm->ApplyConfig(c);
  webrtc::StreamConfig sc(kRate, 1);
  std::vector<int16_t> r(kFrame), in(kFrame), scratch(kFrame);
  std::vector<float> out(capture.size());
  auto pcm = [](float v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.f, 1.f) * 32767)); };
  int level = 255;
  for (std::size_t f = 0; f + kFrame <= capture.size(); f += kFrame) {
    for (int i = 0; i < kFrame; ++i) {
      r[i] = pcm(render[f + i]);
      in[i] = pcm(capture[f + i]);
    }
    EXPECT_EQ(apm->ProcessReverseStream(r.data(), sc, sc, scratch.data()), 0);
    apm->set_stream_delay_ms(40);
    apm->set_stream_analog_level(level);
    EXPECT_EQ(apm->ProcessStream(in.data(), sc, sc, in.data()), 0);
    level = apm->recommended_stream_analog_level();
    for (int i = 0; i < kFrame; ++i) out[f + i] = in[i] / 32768.f;
  }
  return out;
}

double energy(const std::vector<float>& s, int from_s, int to_s) {
  double e = 0;
  for (std::size_t i = static_cast<std::size_t>(from_s) * kRate; i < static_cast<std::size_t>(to_s) * kRate; ++i)
    e += static_cast<double>(s[i]) * s[i];
  return e;
}

// The RMS of one frequency's component over a span (a Goertzel filter).
double tone_rms(const std::vector<float>& s, double hz, int from_s, int to_s) {
  double k = 2 * std::cos(2 * kPi * hz / kRate), s1 = 0, s2 = 0;
  std::size_t n = static_cast<std::size_t>(to_s - from_s) * kRate;
  for (std::size_t i = 0; i < n; ++i) {
    double s0 = s[static_cast<std::size_t>(from_s) * kRate + i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return std::sqrt(2 * power) / n;
}

}  // namespace

TEST(RtcProcessing, TheFarEndsEchoIsRemovedAndANearVoiceOverItStays) {
  constexpr int kSeconds = 14;
  auto far = far_voice(kSeconds * 100);
  auto capture = room_echo(far);
  // From second 10 on, the near end talks over the echo: a steady 440 Hz at about -20 dBFS.
  for (std::size_t i = 10u * kRate; i < capture.size(); ++i)
    capture[i] += static_cast<float>(0.14 * std::sin(2 * kPi * 440 * static_cast<double>(i) / kRate));
  auto out = process(far, capture);

  // Echo only, once the canceller has found the path: at least 15 dB less than the microphone's
  // (about 20 dB measured, where gain control lifts what is left; -5 dB without the canceller).
  double erle_db = 10 * std::log10(energy(capture, 6, 10) / std::max(energy(out, 6, 10), 1e-12));
  EXPECT_GT(erle_db, 15) << "echo returned at " << -erle_db << " dB";
  // Talking over the echo: the near voice keeps most of its level (gain control may lift it).
  double near = tone_rms(capture, 440, 11, 14), kept = tone_rms(out, 440, 11, 14);
  EXPECT_GT(kept, 0.5 * near) << "the near voice fell from " << near << " to " << kept;
}

TEST(RtcProcessing, WithEchoCancellationOffTheEchoPassesUntouched) {
  auto far = far_voice(10 * 100);
  auto capture = room_echo(far);
  auto out = process(far, capture, false);
  double erle_db = 10 * std::log10(energy(capture, 6, 10) / std::max(energy(out, 6, 10), 1e-12));
  EXPECT_LT(erle_db, 3) << "something removed the echo: " << erle_db << " dB";
}
