#pragma once
// What a simulated device hears (input) or what the system plays on it (output).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavio::platform::audio::sim {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Fills `out` with interleaved samples; the source keeps its position between reads.
  virtual void read(std::span<float> out, std::uint16_t channels, std::uint32_t sample_rate) = 0;
};

std::shared_ptr<SignalSource> silence();
// A sine of `frequency` Hz on every channel.
std::shared_ptr<SignalSource> tone(double frequency, float amplitude);
// The given interleaved samples, then silence.
std::shared_ptr<SignalSource> samples(std::vector<float> interleaved);
// A WAV (or any file libsndfile reads), then silence. Channels are mapped by index modulo
// the file's channel count; the file's rate is taken as the stream's.
std::expected<std::shared_ptr<SignalSource>, std::string> sound_file(
    const std::filesystem::path& path);

}  // namespace tavio::platform::audio::sim
