/*
 * Turns the lengths of the two working WAV files into frame ranges for the next chunk. Both tracks
 * start at their cursors; the microphone's end then fixes the chunk's end as a time, which the
 * start gap converts into the speaker's own frames. Nothing is stored between calls, so planning
 * again from the same files and cursor gives the same ranges under a new output name.
 */
#include "app/audio/mixing/chunk_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "app/audio/mixing/wav_header.h"
#include "base/uuid.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;

// An absent spec and a zero sample rate both become 0, which start_secs and seconds test before
// dividing.
double rate_of(const std::optional<AudioSpec>& spec) {
  return spec && spec->sample_rate > 0 ? static_cast<double>(spec->sample_rate) : 0.0;
}

// Rounds down to whole frames; the 1e-9 saves a frame when floating point leaves a product just
// under a whole number. Negative or NaN seconds give 0, so the cast to unsigned gets no negative
// value.
std::uint64_t frames_at(double seconds, double rate) {
  if (!(seconds > 0) || rate <= 0) return 0;
  return static_cast<std::uint64_t>(std::floor(seconds * rate + 1e-9));
}

// The track as far as it can be planned: its file, its spec and what has been written.
ChunkTrack track_of(const fs::path& path, const std::optional<AudioSpec>& spec,
                    std::uint64_t cursor, std::uint64_t& written) {
  ChunkTrack track;
  track.path = path;
  track.file_size = file_length_or_zero(path);
  track.exists = track.file_size > 0;
  track.spec = spec;
  track.start_frame = cursor;
  track.end_frame = cursor;
  written = track.exists && spec && spec->channels > 0 ? wav_frames_written(path, *spec) : 0;
  // When the file or its spec is gone, or the file is shorter than the cursor, the cursor wins.
  // The track then has zero frames instead of an unsigned end minus start that wraps around.
  written = std::max(written, cursor);
  return track;
}

}  // namespace

std::string chunk_recorder_state_text(ChunkRecorderState state) {
  switch (state) {
    case ChunkRecorderState::Recording:
      return "Recording";
    case ChunkRecorderState::Paused:
      return "Paused";
    case ChunkRecorderState::Stopped:
      break;
  }
  return "Stopped";
}

double ChunkTrack::start_secs() const {
  const double rate = rate_of(spec);
  return rate > 0 ? static_cast<double>(start_frame) / rate : 0.0;
}

double ChunkTrack::seconds() const {
  const double rate = rate_of(spec);
  return rate > 0 ? static_cast<double>(lead_frames + frames()) / rate : 0.0;
}

std::uint64_t wav_frames_written(const fs::path& path, const AudioSpec& spec) {
  std::ifstream in(path, std::ios::binary);
  if (!in || spec.channels == 0) return 0;
  auto offset = find_wav_data_offset(in);
  const std::uint64_t size = file_length_or_zero(path);
  if (!offset || *offset > size) return 0;
  // Four bytes per float sample in each channel; the division drops a frame that is only partly
  // written. With two channels, 8003 bytes after the header count as 1000 frames.
  return (size - *offset) / (std::uint64_t{spec.channels} * 4);
}

std::string three_decimals(double value) { return fmt::format("{:.3f}", value); }

std::uint64_t file_length_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

ChunkPlan plan_chunk(const ChunkSources& sources, const ChunkCursor& cursor,
                     const fs::path& tmp_folder, const fs::path& ffmpeg_path) {
  ChunkPlan plan;
  plan.output_path = tmp_folder / ("recording-" + random_uuid_v4() + ".mp3");
  plan.work_folder = tmp_folder / "ffmpeg_work";
  plan.ffmpeg_path = ffmpeg_path;
  plan.is_final = sources.state == ChunkRecorderState::Stopped;

  std::uint64_t mic_written = 0, speaker_written = 0;
  plan.mic = track_of(sources.mic_path, sources.mic_spec, cursor.mic_frames, mic_written);
  plan.speaker = track_of(sources.speaker_path, sources.speaker_spec,
                          cursor.speaker_frames, speaker_written);
  const double mic_rate = rate_of(plan.mic.spec);
  const double speaker_rate = rate_of(plan.speaker.spec);
  const double gap = std::chrono::duration<double>(sources.speaker_start_gap).count();

  // The microphone records without a break, so its end is where the chunk ends; the computer's
  // sound is cut there too. A computer-sound track that lags (or a program that was silent and
  // wrote nothing) is not waited for: what it wrote late opens its next part.
  plan.mic.end_frame = mic_written;
  // Without a microphone time line there is no end to cut at, so the speaker runs to its last
  // written frame, as in a final chunk.
  if (plan.is_final || mic_rate <= 0 || !plan.mic.exists) {
    plan.speaker.end_frame = speaker_written;
  } else {
    const double chunk_end = static_cast<double>(mic_written) / mic_rate;
    // With 144000 microphone frames at 48 kHz the chunk ends at 3 s; a 0.5 s gap leaves 2.5 s,
    // frame 120000 of a 48 kHz speaker. The clamp keeps the end from moving behind the cursor or
    // past the written frames, and needs track_of's guarantee that written is not below the
    // cursor.
    plan.speaker.end_frame = std::clamp(frames_at(chunk_end - gap, speaker_rate),
                                        plan.speaker.start_frame, speaker_written);
  }
  if (plan.speaker.frames() > 0 && mic_rate > 0 && plan.mic.exists) {
    // Before its first frame the computer's sound is silence on the microphone's time line.
    const double speaker_starts =
        gap + static_cast<double>(plan.speaker.start_frame) / speaker_rate;
    const double mic_starts = static_cast<double>(plan.mic.start_frame) / mic_rate;
    // A speaker starting at 0.5 s against a microphone part starting at 0 s gets 24000 lead frames
    // at 48 kHz. If its part starts earlier than the microphone's, the difference is negative and
    // the lead is 0.
    plan.speaker.lead_frames = frames_at(speaker_starts - mic_starts, speaker_rate);
  }
  plan.duration_secs = std::max(plan.mic.seconds(), plan.speaker.seconds());
  plan.next_cursor = ChunkCursor{plan.mic.end_frame, plan.speaker.end_frame};

  if (!plan.mic.exists) plan.errors.push_back("[Recording Error]: Microphone is empty");
  if (!plan.speaker.exists) plan.errors.push_back("[Recording Error]: Speaker is empty");
  return plan;
}

}  // namespace tavio::app::audio
