/*
 * Cuts one chunk out of the microphone and speaker recordings and has FFmpeg write it to the
 * plan's output path. The needed parts are first copied into short segment files, so FFmpeg need
 * not open the full working files; if the work folder cannot be made, those files are used
 * directly. The FFmpeg run then waits for a permit and is bound by a deadline, after which its
 * process is killed. Segments are removed once the run has ended or timed out, and the timings are
 * logged.
 */
#include "app/audio/mixing/chunk_extraction.h"
#include "app/audio/mixing/mixing_log.h"

#include <algorithm>
#include <filesystem>

#include "app/audio/mixing/filter_graph.h"
#include "app/audio/mixing/mixing_jobs.h"
#include "app/audio/mixing/wav_segment.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "base/uuid.h"
#include "runtime/time.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

constexpr double kOverlapSecs = 1.0;

std::string elapsed_text(runtime::TimePoint since) {
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::now() - since));
}

// One track's FFmpeg input: its segment when one was made, else the working file itself.
struct Input {
  // `path` and `ss` belong together: the start offset is measured in that file, so replacing the
  // one without the other would cut at the wrong place.
  std::string path;
  std::string ss;
  bool used = false;  // the track adds audio to this chunk
};

// Copies the track's part (behind its silence, or after up to a second before it) into
// `segment`; the pre-roll to skip is returned as FFmpeg's start.
std::expected<Input, std::string> copy_track(const ChunkTrack& track, const fs::path& segment,
                                             std::string_view name, std::string_view short_name) {
  if (!track.spec) {
    TAVIO_ERROR(kRecorderLog, "[{}] {} AudioSpec unavailable, cannot copy segment", kChunkTag, name);
    return std::unexpected(std::string(name) + " AudioSpec unavailable for segment copy");
  }
  const auto rate = static_cast<double>(track.spec->sample_rate);
  // At 48000 Hz with start_frame 96000, the overlap is 48000 frames: copying begins at frame 48000
  // and FFmpeg skips 1 second. With start_frame 12000 it shrinks to 12000 frames, or 0.25 seconds,
  // which keeps the unsigned subtraction below from wrapping. A track with leading silence gets no
  // overlap.
  const std::uint64_t overlap = track.lead_frames > 0
                                    ? 0
                                    : std::min(track.start_frame,
                                               static_cast<std::uint64_t>(kOverlapSecs * rate));
  auto copied = copy_wav_frames(track.path, segment, *track.spec, track.start_frame - overlap,
                                overlap + track.frames(), track.lead_frames);
  if (!copied) {
    TAVIO_ERROR(kRecorderLog, "[{}] Segment copy failed for {}: {}", kChunkTag, short_name, copied.error());
    return std::unexpected("Segment copy failed for " + std::string(short_name) + ": " +
                           copied.error());
  }
  return Input{segment.string(), three_decimals(static_cast<double>(overlap) / rate), true};
}

}  // namespace

// The plan is taken by value, so it stays in the coroutine's frame across the waits for the permit
// and for FFmpeg.
awaitable<std::expected<std::string, std::string>> execute_chunk_extraction_v2(
    const FfmpegMixing& mixing, ChunkPlan plan) {
  const auto started = runtime::now();
  const auto copy_started = started;
  std::error_code ec;
  fs::create_directories(plan.work_folder, ec);
  const bool segments = !ec;
  if (!segments)
    TAVIO_WARN(kRecorderLog, "[{}] Failed to create temp directory: {} — falling back to original files",
               kChunkTag, ec.message());
  // Random names keep chunks that share a work folder from overwriting each other's segments.
  const fs::path mic_segment = plan.work_folder / ("mic_" + random_uuid_v4() + ".wav");
  const fs::path speaker_segment = plan.work_folder / ("spk_" + random_uuid_v4() + ".wav");
  // A track adds to the chunk when it has new frames; without its format nothing can be
  // measured, and the copy below says so.
  auto used = [&](const ChunkTrack& track) {
    // In a final chunk an existing track counts even with no new frames.
    return track.exists && (plan.is_final || track.frames() > 0 || !track.spec);
  };
  const bool mic_used = used(plan.mic);
  const bool speaker_used = used(plan.speaker);
  // Fallback inputs: the original files with their offsets from the start of the recording. A
  // successful copy below replaces path and offset together.
  Input mic{plan.mic.path.string(), three_decimals(plan.mic.start_secs()), mic_used};
  Input speaker{plan.speaker.path.string(), three_decimals(plan.speaker.start_secs()),
                speaker_used};
  if (segments && mic_used) {
    auto copied = copy_track(plan.mic, mic_segment, "mic", "mic");
    if (!copied) co_return std::unexpected(copied.error());
    mic = *copied;
  }
  if (segments && speaker_used) {
    auto copied = copy_track(plan.speaker, speaker_segment, "speaker", "spk");
    if (!copied) co_return std::unexpected(copied.error());
    speaker = *copied;
  }
  const std::string copy_time = elapsed_text(copy_started);
  TAVIO_INFO(kRecorderLog,
             "[Timing] {} - segment_copy: {}, src_mic: {}, src_spk: {}, seg_mic: {}, seg_spk: {}, "
             "is_final: {}",
             kChunkTag, copy_time, format_byte_size(plan.mic.file_size),
             format_byte_size(plan.speaker.file_size), format_byte_size(file_length_or_zero(mic_segment)),
             format_byte_size(file_length_or_zero(speaker_segment)), plan.is_final);

  // Acquired after the copying, so a limited FFmpeg slot is not occupied by disk work. The permit
  // is a local and stays in scope until the coroutine returns, cleanup included.
  auto permit = co_await mixing.limit->acquire();
  if (!permit) co_return std::unexpected(std::string("[") + std::string(kChunkTag) + "] FFmpeg semaphore closed");

  // Taken after the permit, so the FFmpeg time leaves out the wait for a slot; the total includes
  // it.
  const auto ffmpeg_started = runtime::now();
  ChunkJob job;
  job.mic_path = mic.path;
  job.speaker_path = speaker.path;
  job.mic_ss = mic.ss;
  job.speaker_ss = speaker.ss;
  job.output_path = plan.output_path.string();
  job.duration_secs = plan.duration_secs;
  job.duration_text = three_decimals(plan.duration_secs);
  // This is the position in the recording, which can differ from mic_ss, the offset inside the
  // segment.
  job.mic_start_text = three_decimals(plan.mic.start_secs());
  job.mic_size = plan.mic.file_size;
  job.speaker_size = plan.speaker.file_size;
  job.mic_spec = plan.mic.spec;
  job.speaker_spec = plan.speaker.spec;
  job.is_final = plan.is_final;
  job.mic_exists = mic.used;
  job.speaker_exists = speaker.used;
  // Copied out before the job is moved away, because the timeout branch still needs it to reach
  // the process.
  auto child = job.ffmpeg_child;
  auto run = execute_chunk_extraction_v2_ffmpeg(mixing.runner, std::move(job));
  // The result has two layers: an empty outer one means the deadline passed, the inner one is the
  // run's own text or error.
  auto outcome = co_await runtime::timeout(mixing.deadline, std::move(run));
  // Comes before the segments are removed, as a process still running could be reading them.
  if (!outcome) kill_ffmpeg_process(*child, kChunkTag);
  const std::string ffmpeg_time = elapsed_text(ffmpeg_started);

  const auto cleanup_started = runtime::now();
  // Errors go into `ec` and are ignored. A segment that was never made is no error for remove, so
  // both calls can run without a check.
  fs::remove(mic_segment, ec);
  fs::remove(speaker_segment, ec);
  TAVIO_INFO(kRecorderLog, "[Timing] {} - temp_copy: {}, ffmpeg: {}, cleanup: {}, total: {}", kChunkTag,
             copy_time, ffmpeg_time, elapsed_text(cleanup_started), elapsed_text(started));
  const auto deadline_secs =
      std::chrono::duration_cast<std::chrono::seconds>(mixing.deadline).count();
  // Reported after the cleanup and timing line, so a timed-out chunk also removes its segments and
  // logs how long it took.
  if (!outcome) {
    TAVIO_ERROR(kRecorderLog, "[{}] FFmpeg timed out after {}s", kChunkTag, deadline_secs);
    co_return std::unexpected("FFmpeg chunk extraction timed out after " +
                              std::to_string(deadline_secs) + "s");
  }
  co_return std::move(*outcome);
}

}  // namespace tavio::app::audio
