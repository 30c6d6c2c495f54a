/*
 * Writes the text of the two-input mixing graph and formats byte counts for log records. Both
 * public builders end in filter_graph and differ in where the channel counts come from: one takes
 * them from the caller's specs and has no failure path, the other reads both headers first and
 * stops at the first that cannot be read. The specs' sample rates do not reach the graph.
 */
#include "app/audio/mixing/filter_graph.h"
#include "app/audio/mixing/mixing_log.h"

#include <fmt/format.h>

#include "app/audio/mixing/wav_spec.h"
#include "base/log.h"

namespace tavio::app::audio {
namespace {

// One channel is copied to both sides. Any other count takes the first two channels and drops the
// rest, so a 6-channel source keeps c0 and c1.
std::string_view pan(std::uint16_t channels) {
  return channels == 1 ? "pan=stereo|c0=c0|c1=c0" : "pan=stereo|c0=c0|c1=c1";
}

}  // namespace

std::string filter_graph(std::uint16_t mic_channels, std::uint16_t speaker_channels,
                         std::string_view duration) {
  std::string graph = "[0:a]aresample=48000:async=1:first_pts=0,";
  graph += pan(mic_channels);
  // The labels closing each branch must match those amix reads further on; only the microphone's
  // branch carries a gain.
  graph += ",volume=3[aud_mic];[1:a]aresample=48000:async=1:first_pts=0,";
  graph += pan(speaker_channels);
  graph += "[aud_spk];[aud_mic][aud_spk]amix=inputs=2:duration=";
  graph += duration;
  graph += ":dropout_transition=3";
  return graph;
}

std::string build_filter_complex_with_spec(const AudioSpec& mic, const AudioSpec& speaker,
                                           std::string_view duration) {
  std::string graph = filter_graph(mic.channels, speaker.channels, duration);
  TAVIO_INFO(kRecorderLog, "[build_filter_complex_with_spec] Using stored spec - mic: {}, speaker: {}, filter: {}",
             audio_spec_debug(mic), audio_spec_debug(speaker), graph);
  return graph;
}

std::expected<std::string, std::string> build_filter_complex(const std::filesystem::path& mic,
                                                             const std::filesystem::path& speaker,
                                                             std::string_view duration) {
  auto mic_spec = get_wav_spec(mic);
  if (!mic_spec) return std::unexpected(mic_spec.error().message());
  auto speaker_spec = get_wav_spec(speaker);
  if (!speaker_spec) return std::unexpected(speaker_spec.error().message());
  std::string graph = filter_graph(mic_spec->channels, speaker_spec->channels, duration);
  TAVIO_INFO(kRecorderLog, "FFMPEG filter_complex: {}", graph);
  return graph;
}

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  // The unit is picked before rounding: 1536 bytes gives "1.5KB", and 1048575 still counts as KB
  // and reads "1024.0KB".
  if (bytes < kKb) return std::to_string(bytes) + "B";
  if (bytes < kMb) return fmt::format("{:.1f}KB", static_cast<double>(bytes) / kKb);
  if (bytes < kGb) return fmt::format("{:.1f}MB", static_cast<double>(bytes) / kMb);
  return fmt::format("{:.2f}GB", static_cast<double>(bytes) / kGb);
}

}  // namespace tavio::app::audio
