#include "app/ipc/recording/current_recording.h"

#include "app/audio/mixing/chunk_plan_v1.h"
#include "app/audio/mixing/mixing_jobs.h"
#include "app/ipc/capture_error_events.h"
#include "app/ipc/recording/recorder_lock.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;
namespace fs = std::filesystem;
constexpr const char* kCurrentRecordingLog = kRecordingCommandLog;
constexpr std::string_view kLabel = "get_current_recording";

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string elapsed_since(runtime::TimePoint start) {
  return format_duration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::now() - start));
}

audio::ChunkRecorderState chunk_state(RecorderStatus status) {
  switch (status) {
    case RecorderStatus::recording:
      return audio::ChunkRecorderState::Recording;
    case RecorderStatus::paused:
      return audio::ChunkRecorderState::Paused;
    case RecorderStatus::stopped:
      break;
  }
  return audio::ChunkRecorderState::Stopped;
}

// The recorder as the chunk planner reads it: copied under the timed recorder lock.
class LockedRecorder final : public audio::ChunkRecorder {
 public:
  explicit LockedRecorder(std::shared_ptr<RecordingState> state) : state_(std::move(state)) {}
  runtime::Duration lock_wait{};

  awaitable<audio::ChunkSources> chunk_sources() override {
    const auto asked = runtime::now();
    auto guard = co_await lock_recorder_timed(*state_, kLabel);
    lock_wait = runtime::now() - asked;
    audio::ChunkSources sources;
    sources.state = chunk_state(guard->state());
    sources.session_id = guard->session_id();
    sources.recording_uuid = guard->recording_uuid();
    sources.mic_path = guard->mic_path();
    sources.speaker_path = guard->speaker_path();
    sources.mic_spec = guard->mic_spec();
    sources.speaker_spec = guard->speaker_spec();
    sources.speaker_start_gap = std::chrono::duration_cast<std::chrono::nanoseconds>(
        guard->speaker_start_gap().value_or(runtime::Duration::zero()));
    guard.unlock();
    TAVIO_DEBUG(kCurrentRecordingLog, "[Lock] {} - lock released", kLabel);
    co_return sources;
  }

 private:
  std::shared_ptr<RecordingState> state_;
};

}  // namespace

CurrentRecording::CurrentRecording(DataFolder data_folder,
                                   std::shared_ptr<const audio::FfmpegMixing> mixing)
    : data_folder_(std::move(data_folder)),
      mixing_(std::move(mixing)),
      chunks_(std::make_shared<audio::CurrentRecordingChunks>(mixing_, data_folder_)) {}


awaitable<IpcResponse<std::string>> CurrentRecording::answer(GetCurrentRecordingParams params,
                                                             CommandContext ctx) {
  TAVIO_INFO(kCurrentRecordingLog, "get_current_recording called - should_use_smallest: {}, use_v2_recorder: {}",
             bool_text(params.should_use_smallest), bool_text(params.use_v2_recorder));
  std::expected<std::string, std::string> made;
  if (!data_folder_) {
    made = std::unexpected(std::string("Recorder is not available in this build"));
  } else if (params.use_v2_recorder) {
    made = co_await second_generation(std::move(ctx));
  } else {
    made = co_await first_generation(params, std::move(ctx));
  }
  if (made) co_return IpcResponse<std::string>::success(std::move(*made));
  co_return IpcResponse<std::string>::failure(IpcError{made.error(), std::nullopt});
}

awaitable<std::expected<std::string, std::string>> CurrentRecording::second_generation(
    CommandContext ctx) {
  const auto started = runtime::now();
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return std::unexpected(std::string("Recorder is not available in this build"));
  LockedRecorder recorder(state);
  auto events = capture_events_for(ctx.app);
  audio::CurrentRecordingChunks::EmitError emit = [events](const std::string& message) {
    if (events) events->emit_error(message, std::nullopt);
  };
  auto chunks = chunks_;
  auto made = co_await chunks->next_chunk(recorder, std::move(emit));
  TAVIO_INFO(kCurrentRecordingLog, "[Timing] get_current_recording (v2) - lock_wait: {}, total: {}",
             format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(recorder.lock_wait)),
             elapsed_since(started));
  co_return made;
}

awaitable<std::expected<std::string, std::string>> CurrentRecording::first_generation(
    GetCurrentRecordingParams params, CommandContext ctx) {
  const auto started = runtime::now();
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return std::unexpected(std::string("Recorder is not available in this build"));
  auto guard = co_await lock_recorder_timed(*state, kLabel);
  const auto lock_wait = elapsed_since(started);
  const auto extracting = runtime::now();
  const audio::ChunkOffsets offsets{guard->mic_offset(), guard->speaker_offset(),
                                    guard->chunk_start()};
  auto plan = audio::plan_chunk_v1(guard->mic_path(), guard->speaker_path(), offsets,
                                   runtime::now(), data_folder_() / "tmp",
                                   params.should_use_smallest);
  auto events = capture_events_for(ctx.app);
  for (auto& [message, code] : plan.errors)
    if (events) events->emit_error(message, code);
  auto mixing = mixing_;
  auto made = co_await audio::extract_chunk_v1_ffmpeg(mixing->runner, plan.job);
  // Handed out only once made: a failed chunk's audio comes with the next one.
  if (made) guard->set_chunk_positions(plan.next.mic, plan.next.speaker, plan.next.chunk_start);
  guard.unlock();
  TAVIO_DEBUG(kCurrentRecordingLog, "[Lock] {} - lock released", kLabel);
  TAVIO_INFO(kCurrentRecordingLog, "[Timing] get_current_recording (v1) - lock_wait: {}, extraction: {}, total: {}",
             lock_wait, elapsed_since(extracting), elapsed_since(started));
  co_return made;
}

std::vector<fs::path> CurrentRecording::working_files_in_use(const shell::AppHandle& app) const {
  auto state = app.try_state<RecordingState>();
  if (!state) return {};
  auto guard = state->recorder->try_lock();
  if (!guard) {
    // A command holds the recorder (a start may be opening the files): keep them to be safe.
    if (!data_folder_) return {};
    const auto tmp = data_folder_() / "tmp";
    return {tmp / kMicrophoneWorkingFile, tmp / kSpeakerWorkingFile};
  }
  if ((*guard)->state() == RecorderStatus::stopped) return {};
  return {(*guard)->mic_path(), (*guard)->speaker_path()};
}

}  // namespace tavio::app
