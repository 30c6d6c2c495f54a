#pragma once
// Captured float samples as the dictation's audio format: 16000 Hz, mono, 16-bit PCM WAV bytes
// in memory. Resampling goes through libsoxr, whose anti-alias filter keeps 48 kHz speech from
// folding its 8-24 kHz content into the band sent for transcription.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavio::audio_recorder {

inline constexpr std::uint32_t kDictationSampleRate = 16000;

// Each frame of `channels` samples averaged; a trailing partial frame still divides by `channels`.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Interleaved in, interleaved out, ceil(frames × to / from) frames. A zero rate or channel count
// is logged and gives nothing.
std::vector<float> resample(std::span<const float> samples, std::uint32_t from_rate,
                            std::uint32_t to_rate, std::uint16_t channels);

// A canonical 44-byte-header PCM WAV (extensible header above two channels); samples clamped to
// -1..1, scaled by 32767 and truncated.
std::expected<std::vector<std::uint8_t>, std::string> encode_wav(std::span<const float> samples,
                                                                 std::uint32_t sample_rate,
                                                                 std::uint16_t channels);

// Mono, 16000 Hz, WAV.
std::expected<std::vector<std::uint8_t>, std::string> encode_samples(std::span<const float> samples,
                                                                     std::uint32_t sample_rate,
                                                                     std::uint16_t channels);

}  // namespace tavio::audio_recorder
