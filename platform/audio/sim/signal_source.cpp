/*
 * Supplies the audio that a simulated stream reads: zeros, a computed sine, samples held in
 * memory, or a sound file decoded in full before the first read. The factories at the end hand out
 * each kind behind the shared base class. The kinds that keep a position guard it with a mutex, so
 * reads from several threads take turns and each one goes on where the last ended.
 */
#include "platform/audio/sim/signal_source.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace tavio::platform::audio::sim {

namespace {

class Silence : public SignalSource {
 public:
  void read(std::span<float> out, std::uint16_t, std::uint32_t) override {
    std::fill(out.begin(), out.end(), 0.0f);
  }
};

class Tone : public SignalSource {
 public:
  Tone(double frequency, float amplitude) : frequency_(frequency), amplitude_(amplitude) {}
  void read(std::span<float> out, std::uint16_t channels, std::uint32_t rate) override {
    std::lock_guard lock(mu_);
    // Both values are divisors below; with either at zero the buffer is left as it was.
    if (channels == 0 || rate == 0) return;
    const double step = 2 * std::numbers::pi * frequency_ / rate;
    for (std::size_t frame = 0; frame < out.size() / channels; ++frame) {
      const float v = amplitude_ * static_cast<float>(std::sin(phase_));
      // Wrapping keeps the phase within one turn, so sin() loses no precision over a long run. At
      // 440 Hz and 16000 frames a second each frame adds about 0.173 radians.
      phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
      for (std::uint16_t c = 0; c < channels; ++c) out[frame * channels + c] = v;
    }
  }

 private:
  std::mutex mu_;
  double frequency_;
  float amplitude_;
  double phase_ = 0;
};

class Samples : public SignalSource {
 public:
  explicit Samples(std::vector<float> data) : data_(std::move(data)) {}
  void read(std::span<float> out, std::uint16_t, std::uint32_t) override {
    std::lock_guard lock(mu_);
    // The channel count plays no part: values go out in stored order. Four stored samples read
    // into six places give those four, then two zeros.
    for (float& v : out) v = pos_ < data_.size() ? data_[pos_++] : 0.0f;
  }

 private:
  std::mutex mu_;
  std::vector<float> data_;
  std::size_t pos_ = 0;
};

class SoundFile : public SignalSource {
 public:
  SoundFile(std::vector<float> data, int channels) : data_(std::move(data)), channels_(channels) {}
  void read(std::span<float> out, std::uint16_t channels, std::uint32_t) override {
    std::lock_guard lock(mu_);
    if (channels == 0) return;
    const std::size_t frames_in_file = data_.size() / channels_;
    for (std::size_t frame = 0; frame < out.size() / channels; ++frame, ++frame_) {
      for (std::uint16_t c = 0; c < channels; ++c) {
        // A mono file lands on every channel, a stereo file read as three channels gives 0, 1, 0,
        // and one read as mono gives its first channel without mixing.
        out[frame * channels + c] =
            frame_ < frames_in_file ? data_[frame_ * channels_ + (c % channels_)] : 0.0f;
      }
    }
  }

 private:
  std::mutex mu_;
  std::vector<float> data_;
  int channels_;
  std::size_t frame_ = 0;
};

}  // namespace

std::shared_ptr<SignalSource> silence() { return std::make_shared<Silence>(); }

std::shared_ptr<SignalSource> tone(double frequency, float amplitude) {
  return std::make_shared<Tone>(frequency, amplitude);
}

std::shared_ptr<SignalSource> samples(std::vector<float> interleaved) {
  return std::make_shared<Samples>(std::move(interleaved));
}

std::expected<std::shared_ptr<SignalSource>, std::string> sound_file(
    const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // With no handle to ask, the null argument fetches the error of the failed open.
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  if (info.channels <= 0) {
    sf_close(file);
    return std::unexpected(std::string("file has no channels"));
  }
  std::vector<float> data(static_cast<std::size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, data.data(), info.frames);
  sf_close(file);
  // The count returned is in frames, not samples, and can fall short of the header's; trimming
  // keeps unread zeros out of the data.
  data.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * info.channels);
  return std::make_shared<SoundFile>(std::move(data), info.channels);
}

}  // namespace tavio::platform::audio::sim
