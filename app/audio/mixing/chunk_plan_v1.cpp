/*
 * Plans a chunk by clock time instead of counted frames: the stored offsets give the start
 * positions, and the time since the last chunk gives the next offsets. The caller keeps plan.next
 * and passes it back as the offsets of the following call.
 */
#include "app/audio/mixing/chunk_plan_v1.h"

#include "app/audio/mixing/chunk_plan.h"
#include "app/audio/mixing/mixing_log.h"
#include "base/log.h"
#include "base/uuid.h"

namespace tavio::app::audio {

ChunkPlanV1 plan_chunk_v1(const std::filesystem::path& mic_path,
                          const std::filesystem::path& speaker_path, const ChunkOffsets& offsets,
                          runtime::TimePoint now, const std::filesystem::path& tmp_folder,
                          bool should_use_smallest) {
  TAVIO_INFO(kRecorderLog, "get_current_recording");
  ChunkPlanV1 plan;
  auto& job = plan.job;
  job.output_path = (tmp_folder / ("recording-" + random_uuid_v4() + ".mp3")).string();
  job.mic_path = mic_path.string();
  job.speaker_path = speaker_path.string();
  // Without a chunk_start no time has passed: the offsets stay as they are and only plan.next gets
  // a start time.
  const runtime::Duration elapsed =
      offsets.chunk_start ? now - *offsets.chunk_start : runtime::Duration::zero();
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Cut to whole seconds here, while plan.next keeps the fraction: 12.7 s starts at "12", and 4.5
  // s later the offset is 17.2 s, so the next start is "17".
  job.mic_ss = std::to_string(duration_cast<seconds>(offsets.mic).count());
  job.speaker_ss = std::to_string(duration_cast<seconds>(offsets.speaker).count());
  plan.next = ChunkOffsets{offsets.mic + elapsed, offsets.speaker + elapsed, now};
  job.mic_exists = file_length_or_zero(mic_path) > 0;
  job.speaker_exists = file_length_or_zero(speaker_path) > 0;
  if (job.mic_exists && job.speaker_exists) TAVIO_INFO(kRecorderLog, "both mic and speakers exist");
  if (!job.mic_exists)
    plan.errors.emplace_back("[Recording Error]: Microphone is empty", "AUDIO_MIC_EMPTY");
  if (!job.speaker_exists)
    plan.errors.emplace_back("[Recording Error]: Speaker is empty", "AUDIO_SPEAKER_EMPTY");
  // For FFmpeg's amix filter, "shortest" ends the mix with the input that ends first, "first" with
  // the first input.
  job.amix_duration = should_use_smallest ? "shortest" : "first";
  return plan;
}

}  // namespace tavio::app::audio
