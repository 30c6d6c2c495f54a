#include "app/ipc/recording/closing_commands.h"

#include <chrono>
#include <utility>

#include "app/ipc/recording/recorder_lock.h"
#include "app/utils/filesys.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

using audio::RecorderError;
constexpr const char* kLog = kRecordingCommandLog;

const char* flag(bool value) { return value ? "true" : "false"; }

std::string since(runtime::TimePoint start) {
  return format_duration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::now() - start));
}

std::string span(runtime::TimePoint from, runtime::TimePoint to) {
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from));
}

}  // namespace

std::shared_ptr<const audio::RecordingBackups> default_recording_backups(
    std::shared_ptr<const audio::FfmpegMixing> mixing) {
  return std::make_shared<audio::RecordingBackups>(std::move(mixing), ensure_data_dir);
}

RecorderOutcome<std::string> stop_recording_body(std::shared_ptr<RecordingState> state,
                                                 bool use_v2_recorder, runtime::LockPlace place) {
  const auto start = runtime::now();
  TAVIO_INFO(kLog, "stop_recording called - use_v2_recorder: {}", flag(use_v2_recorder));
  const auto lock_start = runtime::now();
  auto guard = co_await lock_recorder_timed(*state, "stop_recording", std::move(place));
  const auto stop_start = runtime::now();
  auto outcome = co_await guard->stop(use_v2_recorder);
  const auto stop_end = runtime::now();
  if (!outcome)
    TAVIO_ERROR(kLog, "[Recording] stop_recording failed: {}", outcome.error().message());
  guard.unlock();
  TAVIO_INFO(kLog, "[Timing] stop_recording - lock_wait: {}, stop_op: {}, total: {}",
             span(lock_start, stop_start), span(stop_start, stop_end), since(start));
  co_return outcome;
}

RecorderOutcome<void> stop_recording_without_backup_body(std::shared_ptr<RecordingState> state,
                                                         bool use_v2_recorder,
                                                         runtime::LockPlace place) {
  const auto start = runtime::now();
  TAVIO_INFO(kLog, "stop_recording_without_backup_file called - use_v2_recorder: {}",
             flag(use_v2_recorder));
  const auto lock_start = runtime::now();
  auto guard =
      co_await lock_recorder_timed(*state, "stop_recording_without_backup_file", std::move(place));
  const auto stop_start = runtime::now();
  auto outcome = co_await guard->stop_without_backup(use_v2_recorder);
  const auto stop_end = runtime::now();
  guard.unlock();
  TAVIO_INFO(kLog,
             "[Timing] stop_recording_without_backup_file - lock_wait: {}, stop_op: {}, total: {}",
             span(lock_start, stop_start), span(stop_start, stop_end), since(start));
  co_return outcome;
}

RecorderOutcome<std::string> recording_backup_body(
    std::shared_ptr<RecordingState> state, std::shared_ptr<const audio::RecordingBackups> backups,
    bool use_v2_recorder, runtime::LockPlace place) {
  constexpr const char* kLabel = "get_recording_backup_file";
  const auto start = runtime::now();
  TAVIO_INFO(kLog, "get_recording_backup_file called - use_v2_recorder: {}", flag(use_v2_recorder));
  const auto lock_start = runtime::now();
  auto guard = co_await lock_recorder_timed(*state, kLabel, std::move(place));
  const auto granted = runtime::now();
  std::expected<std::string, std::string> outcome;
  if (use_v2_recorder) {
    auto prepared = backups->prepare(*guard);
    const auto prepared_at = runtime::now();
    guard.unlock();
    TAVIO_INFO(kLog, "[Timing] get_recording_backup_file (v2) - lock_wait: {}, prepare: {}",
               span(lock_start, granted), span(granted, prepared_at));
    if (!prepared) co_return std::unexpected(RecorderError(std::move(prepared.error())));
    const auto ffmpeg_start = runtime::now();
    outcome = co_await backups->execute_backup_extraction_v2(std::move(*prepared));
    TAVIO_INFO(kLog, "[Timing] get_recording_backup_file (v2) - ffmpeg: {}, total: {}",
               since(ffmpeg_start), since(start));
  } else {
    // The first generation keeps every other recording command waiting until FFmpeg is done.
    outcome = co_await backups->get_backup_file(*guard);
    const auto extracted = runtime::now();
    guard.unlock();
    TAVIO_INFO(kLog,
               "[Timing] get_recording_backup_file (v1) - lock_wait: {}, extraction: {}, total: {}",
               span(lock_start, granted), span(granted, extracted), since(start));
  }
  if (!outcome) co_return std::unexpected(RecorderError(std::move(outcome.error())));
  co_return std::move(*outcome);
}

RecorderOutcome<void> cleanup_recordings_body(std::shared_ptr<RecordingState> state,
                                              runtime::LockPlace place) {
  TAVIO_DEBUG(kLog, "[Lock] cleanup_recordings called");
  auto guard = co_await lock_recorder_timed(*state, "cleanup_recordings", std::move(place));
  auto outcome = co_await guard->reset_working_files();
  if (!outcome)
    TAVIO_ERROR(kLog, "[Recording] cleanup_recordings failed: {}", outcome.error().message());
  guard.unlock();
  TAVIO_DEBUG(kLog, "[Lock] cleanup_recordings - lock released");
  co_return outcome;
}

RecorderOutcome<audio::RecordingDevices> recording_device_names_body(
    std::shared_ptr<RecordingState> state, runtime::LockPlace place) {
  TAVIO_DEBUG(kLog, "[Lock] get_recording_device_names called");
  auto guard = co_await lock_recorder_timed(*state, "get_recording_device_names", std::move(place));
  audio::RecordingDevices devices{guard->mic_device_name(), guard->speaker_device_name()};
  guard.unlock();
  TAVIO_DEBUG(kLog, "[Lock] get_recording_device_names - lock released");
  co_return devices;
}

}  // namespace tavio::app
