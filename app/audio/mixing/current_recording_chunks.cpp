/*
 * Runs one chunk request as a single coroutine that keeps the handed-out lock from before the
 * recorder is read until the extraction's outcome is known. Choosing the cursor, planning and
 * storing the new cursor therefore act as one step to other requests.
 */
#include "app/audio/mixing/current_recording_chunks.h"
#include "app/audio/mixing/mixing_log.h"

#include "app/audio/mixing/filter_graph.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app::audio {
namespace {

using boost::asio::awaitable;

std::string spec_text(const std::optional<AudioSpec>& spec) {
  if (!spec) return "None";
  return std::to_string(spec->channels) + "ch/" + std::to_string(spec->sample_rate) + "Hz";
}

std::string since(runtime::TimePoint start) {
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::now() - start));
}

}  // namespace

CurrentRecordingChunks::CurrentRecordingChunks(std::shared_ptr<const FfmpegMixing> mixing,
                                               std::function<std::filesystem::path()> data_folder)
    : mixing_(std::move(mixing)), data_folder_(std::move(data_folder)) {}

awaitable<std::expected<std::string, std::string>> CurrentRecordingChunks::next_chunk(
    ChunkRecorder& recorder, EmitError emit_error) {
  // The copied pointers keep the mutex and the mixing settings alive in the coroutine frame across
  // suspensions. This object must still live until the plan is made, since data_folder_ is called
  // after two awaits, and the recorder until its sources are read.
  auto handed_out = handed_out_;
  auto mixing = mixing_;
  // Locked before the recorder is read, so a request that waited here plans from the files and
  // cursor as they are now, not from a snapshot taken before the other chunk was made.
  auto handed = co_await handed_out->lock();
  const auto planning = runtime::now();
  ChunkSources sources = co_await recorder.chunk_sources();
  TAVIO_INFO(kRecorderLog,
             "[prepare_chunk_v2] Processing chunk - session: {}, uuid: {}, state: {}, mic_spec: {}, "
             "speaker_spec: {}",
             sources.session_id, sources.recording_uuid, chunk_recorder_state_text(sources.state),
             spec_text(sources.mic_spec), spec_text(sources.speaker_spec));
  // A cursor counts frames of one recording only; under another uuid the count starts at 0 again.
  const ChunkCursor cursor =
      handed->recording_uuid == sources.recording_uuid ? handed->cursor : ChunkCursor{};
  ChunkPlan plan = plan_chunk(sources, cursor, data_folder_() / "tmp", mixing->runner.program());
  TAVIO_INFO(kRecorderLog,
             "[prepare_chunk_v2] File status - mic: exists={}, size={}, speaker: exists={}, "
             "size={}, is_final: {}",
             plan.mic.exists, format_byte_size(plan.mic.file_size), plan.speaker.exists,
             format_byte_size(plan.speaker.file_size), plan.is_final);
  TAVIO_INFO(kRecorderLog,
             "[prepare_chunk_v2] Planned frames - mic: {}..{}, speaker: {}..{} (lead {}), "
             "duration: {}s",
             plan.mic.start_frame, plan.mic.end_frame, plan.speaker.start_frame,
             plan.speaker.end_frame, plan.speaker.lead_frames, three_decimals(plan.duration_secs));
  if (plan.errors.empty())
    TAVIO_DEBUG(kRecorderLog, "[prepare_chunk_v2] Both mic and speakers files available");
  TAVIO_INFO(kRecorderLog, "[Timing] get_current_recording (v2) - prepare: {}", since(planning));
  // Sent before the extraction, so a missing source is reported even if the chunk then fails, and
  // once more on a retry.
  for (const auto& error : plan.errors)
    if (emit_error) emit_error(error);

  // Copied first because the plan is moved into the extraction and must not be read afterwards.
  const auto next = plan.next_cursor;
  const auto extracting = runtime::now();
  auto made = co_await execute_chunk_extraction_v2(*mixing, std::move(plan));
  TAVIO_INFO(kRecorderLog, "[Timing] get_current_recording (v2) - ffmpeg: {}", since(extracting));
  // The uuid is stored with the cursor, so the two cannot disagree. On failure neither changes: if
  // 48000 frames fail and 4800 more arrive, the next plan covers 0 to 52800.
  if (made) {
    *handed = HandedOut{sources.recording_uuid, next};
  } else {
    TAVIO_WARN(kRecorderLog, "[prepare_chunk_v2] Chunk failed; its audio is offered again with the next one");
  }
  co_return made;
}

}  // namespace tavio::app::audio
