#include "plugins/audio-recorder/encoder/wav_encoder.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "plugins/audio-recorder/stream/consumers/level_analysis.h"

namespace tavio::audio_recorder {

namespace {

constexpr const char* kWavEncoderLog = "audio_recorder::encoder";

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

void patch_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

std::int16_t to_pcm16(float sample) {
  // NaN would make the integer conversion undefined; silence is the only sound reading of it.
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  return mix_to_mono(samples, channels);
}

std::vector<float> resample(std::span<const float> samples, std::uint32_t from_rate,
                            std::uint32_t to_rate, std::uint16_t channels) {
  if (channels == 0 || from_rate == 0 || to_rate == 0) {
    TAVIO_WARN(kWavEncoderLog, "[resample] Invalid parameters: channels={}, from_rate={}, to_rate={}",
               channels, from_rate, to_rate);
    return {};
  }
  if (from_rate == to_rate) return {samples.begin(), samples.end()};
  const std::size_t in_frames = samples.size() / channels;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double wanted = std::ceil(static_cast<double>(in_frames) * ratio);
  const std::size_t out_frames =
      wanted <= 0
          ? 0
          : (wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max() / channels / 2)
                 ? std::numeric_limits<std::size_t>::max() / channels / 2
                 : static_cast<std::size_t>(wanted));
  if (in_frames == 0 || out_frames == 0) return {};
  std::vector<float> out(out_frames * channels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t produced = 0;
  soxr_error_t error =
      soxr_oneshot(from_rate, to_rate, channels, samples.data(), in_frames, nullptr, out.data(),
                   out_frames, &produced, &io, &quality, nullptr);
  if (error != nullptr) {
    TAVIO_WARN(kWavEncoderLog, "[resample] Resampler failed: {}", error);
    return {};
  }
  // The resampler may round the length down by a frame: hold the last value, as the tail
  // of an interpolating resampler would.
  out.resize(produced * channels);
  while (produced < out_frames && produced > 0) {
    for (std::uint16_t k = 0; k < channels; ++k) out.push_back(out[(produced - 1) * channels + k]);
    ++produced;
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_wav(std::span<const float> samples,
                                                                 std::uint32_t sample_rate,
                                                                 std::uint16_t channels) {
  if (channels == 0) return std::unexpected("Failed to create WAV writer: zero channels");
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
  const bool extensible = channels > 2;
  const std::uint32_t fmt_size = extensible ? 40 : 16;
  if (data_bytes + 12 + 8 + fmt_size + 8 > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("Failed to write sample: the audio is too long for a WAV file");
  }
  std::vector<std::uint8_t> out;
  out.reserve(12 + 8 + fmt_size + 8 + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, 0);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, fmt_size);
  put_u16(out, extensible ? 0xFFFE : 1);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * channels * 2);
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  if (extensible) {
    put_u16(out, 22);
    put_u16(out, 16);  // valid bits
    // The first `channels` speaker positions, as far as the mask has bits.
    const std::uint32_t mask = channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1);
    put_u32(out, mask);
    // KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00aa00389b71
    static constexpr std::uint8_t kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    out.insert(out.end(), kPcm, kPcm + 16);
  }
  put_tag(out, "data");
  const std::size_t data_size_at = out.size();
  put_u32(out, 0);
  for (float sample : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));
  patch_u32(out, data_size_at, static_cast<std::uint32_t>(data_bytes));
  patch_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_samples(std::span<const float> samples,
                                                                     std::uint32_t sample_rate,
                                                                     std::uint16_t channels) {
  std::vector<float> mono = channels == 1 ? std::vector<float>(samples.begin(), samples.end())
                                          : downmix_to_mono(samples, channels);
  auto resampled = resample(mono, sample_rate, kDictationSampleRate, 1);
  return encode_wav(resampled, kDictationSampleRate, 1);
}

}  // namespace tavio::audio_recorder
