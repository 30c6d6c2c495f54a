/*
 * Synthesises each cue as a decaying sum of sine partials and wraps the samples in a WAV file
 * built in memory. chime_for() gives the recipe, make_clip() renders and normalises it, and
 * cue_clip() keeps the results and hands out views into them. The header fields are written in
 * file order with fixed sizes, so the layout must add up to kCueClipBytes.
 */
#include "app/dictation/sounds/cue_clips.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace tavio::app::dictation {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kFrames = 96000;
// Two bytes per sample: 96,000 frames * 2 channels * 2 = 384,000, which with the 78 bytes ahead of
// the samples makes kCueClipBytes.
constexpr std::uint32_t kDataBytes = kFrames * kChannels * 2;
// Exactly 14 bytes with its terminating NUL, so that the LIST chunk is 26 bytes.
constexpr std::string_view kSoftware{"tavio-cues v1\0", 14};

struct Partial {
  double frequency;
  double weight;
  double onset_s;  // when this partial strikes
};

struct Chime {
  std::vector<Partial> partials;
  double decay_per_s;  // exponential decay rate
  double peak;         // fraction of full scale
};

Chime chime_for(SoundCue cue) {
  switch (cue) {
    case SoundCue::start:  // a rising fifth
      return {{{880.0, 1.0, 0.0}, {1318.5, 0.8, 0.09}}, 3.2, 0.21};
    case SoundCue::stop:  // a falling fourth
      return {{{1046.5, 1.0, 0.0}, {784.0, 0.9, 0.09}}, 3.2, 0.66};
    case SoundCue::error:  // a low, rough pair
      return {{{311.1, 1.0, 0.0}, {329.6, 1.0, 0.0}, {622.3, 0.4, 0.0}}, 2.6, 0.27};
  }
  return {};
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

std::string make_clip(SoundCue cue) {
  const Chime chime = chime_for(cue);
  std::vector<double> wave(kFrames);
  double max_abs = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (const auto& p : chime.partials) {
      // A partial is silent until its onset and then runs on its own clock, so its sine starts at
      // phase zero; an onset of 0.09 s falls at about frame 4,320.
      if (t < p.onset_s) continue;
      const double local = t - p.onset_s;
      // 5 ms attack, so the chime starts without a click.
      const double attack = std::min(1.0, local / 0.005);
      v += p.weight * attack * std::exp(-chime.decay_per_s * local) *
           std::sin(2 * std::numbers::pi * p.frequency * local);
    }
    wave[i] = v;
    max_abs = std::max(max_abs, std::abs(v));
  }
  // The measured maximum maps to the chime's peak, whatever the partials add up to: 0.21 * 32767
  // puts the loudest sample at 6881. A chime without partials gives 0, hence silence instead of a
  // division by zero.
  const double scale = max_abs > 0 ? chime.peak * 32767.0 / max_abs : 0;

  std::string out;
  out.reserve(kCueClipBytes);
  out += "RIFF";
  put_u32(out, static_cast<std::uint32_t>(kCueClipBytes - 8));
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, kChannels);
  put_u32(out, kRate);
  put_u32(out, kRate * kChannels * 2);
  put_u16(out, kChannels * 2);
  put_u16(out, 16);
  out += "LIST";
  put_u32(out, 26);
  out += "INFO";
  out += "ISFT";
  put_u32(out, static_cast<std::uint32_t>(kSoftware.size()));
  out += kSoftware;
  out += "data";
  put_u32(out, kDataBytes);
  for (double v : wave) {
    const auto sample = static_cast<std::int16_t>(std::lround(v * scale));
    put_u16(out, static_cast<std::uint16_t>(sample));
    put_u16(out, static_cast<std::uint16_t>(sample));
  }
  return out;
}

}  // namespace

std::string_view cue_clip(SoundCue cue) {
  // Made once, then read-only for the life of the process.
  static const std::array<std::string, 3> clips = {
      make_clip(SoundCue::start), make_clip(SoundCue::stop), make_clip(SoundCue::error)};
  // The enumerator's value is the index, so the array order must follow SoundCue. The views stay
  // valid because the strings are never changed.
  return clips[static_cast<std::size_t>(cue)];
}

std::string_view cue_name(SoundCue cue) {
  switch (cue) {
    case SoundCue::start:
      return "Start";
    case SoundCue::stop:
      return "Stop";
    case SoundCue::error:
      return "Error";
  }
  return "?";
}

}  // namespace tavio::app::dictation
