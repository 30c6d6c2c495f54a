#include "app/ipc/recording/recorder_command_service.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/audio/capture_devices/system_default_device.h"
#include "app/ipc/capture_error_events.h"
#include "app/ipc/recording/closing_commands.h"
#include "app/ipc/recording/current_recording.h"
#include "app/ipc/recording/recorder_lock.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "base/quoted_text.h"
#include "platform/audio/host.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

using boost::asio::awaitable;
constexpr const char* kRecorderCommandServiceLog = kRecordingCommandLog;
constexpr std::chrono::seconds kSlowStart{2};

ChainedError chained(const audio::RecorderError& error) {
  if (const auto* record = error.record_error()) {
    return ChainedError::record_error(record->variant(), record->message());
  }
  return ChainedError(error.message());
}

template <typename T>
IpcResponse<T> envelope(std::expected<T, audio::RecorderError> outcome) {
  if (outcome) return IpcResponse<T>::success(std::move(*outcome));
  return IpcResponse<T>::failure(recorder_ipc_error(chained(outcome.error())));
}

IpcResponse<Unit> envelope(std::expected<void, audio::RecorderError> outcome) {
  if (outcome) return IpcResponse<Unit>::success();
  return IpcResponse<Unit>::failure(recorder_ipc_error(chained(outcome.error())));
}

template <typename T>
IpcResponse<T> no_recorder() {
  return IpcResponse<T>::failure(IpcError{"Recorder is not available in this build", std::nullopt});
}

struct ResolvedDevices {
  std::optional<std::string> input;
  std::optional<std::string> output;
};

const char* flag_text(bool value) { return value ? "true" : "false"; }

// Both names through the placeholder resolution, off the run time's workers: asking the
// sound server for its defaults blocks.
awaitable<ResolvedDevices> resolve_devices(std::shared_ptr<platform::audio::Host> host,
                                           audio::RecordingDevices devices) {
  auto resolve = [host, devices]() {
    auto one = [&](const std::string& name, bool is_input) -> std::optional<std::string> {
      if (host) return audio::resolve_system_default_device(*host, name, is_input);
      if (name == audio::kSystemDefaultPlaceholder) return std::nullopt;
      return name;
    };
    return ResolvedDevices{one(devices.input_device_name, true),
                           one(devices.output_device_name, false)};
  };
  auto* runtime = runtime::Runtime::current();
  auto resolved = co_await runtime->spawn_blocking(std::move(resolve));
  if (!resolved) co_return ResolvedDevices{};
  co_return std::move(*resolved);
}

// The recorder command bodies of one kind of lock-and-read: take the lock, copy, release.
template <typename T, typename Read>
awaitable<IpcResponse<T>> read_under_lock(const CommandContext& ctx, std::string_view label,
                                          Read read) {
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<T>();
  auto guard = co_await lock_recorder_timed(*state, label, take_place(ctx));
  T value = read(*guard);
  guard.unlock();
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] {} - lock released", label);
  co_return IpcResponse<T>::success(std::move(value));
}

}  // namespace

RecorderCommandService::RecorderCommandService(
    std::shared_ptr<platform::audio::Host> host, std::function<std::filesystem::path()> data_folder,
    std::shared_ptr<const audio::RecordingBackups> backups)
    : host_(std::move(host)), backups_(std::move(backups)) {
  auto mixing = std::make_shared<audio::FfmpegMixing>();
  current_ = std::make_shared<CurrentRecording>(std::move(data_folder), mixing);
  if (!backups_) backups_ = default_recording_backups(std::move(mixing));
}

RecorderCommands::Answer<std::string> RecorderCommandService::start_recording(
    GetRecordingStartParams params, CommandContext ctx) {
  return start(true, std::move(params), std::move(ctx));
}

RecorderCommands::Answer<std::string> RecorderCommandService::start_recording_without_clearing(
    GetRecordingStartParams params, CommandContext ctx) {
  return start(false, std::move(params), std::move(ctx));
}

// `fresh`: a new session into emptied files; else first-generation captures into the files as
// they are.
RecorderCommands::Answer<std::string> RecorderCommandService::start(bool fresh,
                                                                    GetRecordingStartParams params,
                                                                    CommandContext ctx) {
  const std::string label = fresh ? "start_recording" : "start_recording_without_clearing";
  const auto& devices = params.recording_devices;
  TAVIO_INFO(kRecorderCommandServiceLog, "{} called - devices: {} - {}, use_v2_recorder: {}", label,
             devices.input_device_name, devices.output_device_name, flag_text(params.use_v2_recorder));
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<std::string>();
  auto resolved = co_await resolve_devices(host_, devices);
  const auto input = quoted_optional(resolved.input);
  const auto output = quoted_optional(resolved.output);
  TAVIO_INFO(kRecorderCommandServiceLog, "Resolved device names - input: {}, output: {}", input, output);

  auto guard = co_await lock_recorder_timed(*state, label, take_place(ctx));
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] {} - executing start operation...", label);
  const auto start = runtime::now();
  auto events = capture_events_for(ctx.app);
  std::expected<std::string, audio::RecorderError> outcome;
  if (fresh) {
    outcome = co_await guard->start_session(events, params.session_id, resolved.input,
                                            resolved.output, params.use_v2_recorder);
  } else {
    outcome = co_await guard->start_session_without_clearing(
        events, params.session_id, resolved.input, resolved.output, params.use_v2_recorder);
  }
  const auto took = runtime::now() - start;
  const auto took_text = format_duration(took);
  if (std::chrono::duration_cast<std::chrono::seconds>(took) >= kSlowStart) {
    TAVIO_WARN(kRecorderCommandServiceLog, "[Lock] {} - start operation completed (took {} - SLOW!)", label, took_text);
  } else {
    TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] {} - start operation completed (took {})", label, took_text);
  }
  if (outcome) {
    TAVIO_INFO(kRecorderCommandServiceLog, "[Telemetry] Recording {} - session_id: {}, input: {}, output: {}",
               fresh ? "started" : "resumed", params.session_id, input, output);
  } else if (fresh) {
    // The resume road's capture failures are already in the recorder's log.
    TAVIO_ERROR(kRecorderCommandServiceLog, "[Recording] start_recording failed - input: {}, output: {}, error: {}",
                input, output, outcome.error().message());
  }
  guard.unlock();
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] {} - lock released", label);
  co_return envelope(std::move(outcome));
}

RecorderCommands::Answer<Unit> RecorderCommandService::pause_recording(
    GetRecordingActionParams params, CommandContext ctx) {
  return switch_recording(true, params.use_v2_recorder, std::move(ctx));
}

RecorderCommands::Answer<Unit> RecorderCommandService::resume_recording(
    GetRecordingActionParams params, CommandContext ctx) {
  return switch_recording(false, params.use_v2_recorder, std::move(ctx));
}

RecorderCommands::Answer<Unit> RecorderCommandService::switch_recording(bool pause,
                                                                        bool use_v2_recorder,
                                                                        CommandContext ctx) {
  const std::string label = pause ? "pause_recording" : "resume_recording";
  const char* step = pause ? "pause" : "resume";
  TAVIO_INFO(kRecorderCommandServiceLog, "{} called - use_v2_recorder: {}", label, flag_text(use_v2_recorder));
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<Unit>();
  auto guard = co_await lock_recorder_timed(*state, label, take_place(ctx));
  const auto start = runtime::now();
  std::expected<void, audio::RecorderError> outcome;
  if (pause) {
    outcome = co_await guard->pause(use_v2_recorder);
  } else {
    outcome = co_await guard->resume(use_v2_recorder);
  }
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] {} - {} completed (took {})", label, step,
              format_duration(runtime::now() - start));
  guard.unlock();
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] {} - lock released", label);
  co_return envelope(std::move(outcome));
}

RecorderCommands::Answer<RecorderStatus> RecorderCommandService::get_recording_state(
    CommandContext ctx) {
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] get_recording_state called");
  auto read = [](const AudioRecorder& recorder) { return recorder.state(); };
  co_return co_await read_under_lock<RecorderStatus>(ctx, "get_recording_state", read);
}

RecorderCommands::Answer<std::string> RecorderCommandService::inspect_audio_file(
    CommandContext ctx) {
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] inspect_audio_file called");
  auto read = [](const AudioRecorder& recorder) { return recorder.mic_path(); };
  co_return co_await read_under_lock<std::string>(ctx, "inspect_audio_file", read);
}

RecorderCommands::Answer<std::string> RecorderCommandService::inspect_speaker_file(
    CommandContext ctx) {
  TAVIO_DEBUG(kRecorderCommandServiceLog, "[Lock] inspect_speaker_file called");
  auto read = [](const AudioRecorder& recorder) { return recorder.speaker_path(); };
  co_return co_await read_under_lock<std::string>(ctx, "inspect_speaker_file", read);
}

RecorderCommands::Answer<Unit> RecorderCommandService::initialize_screen_capture(
    CommandContext ctx) {
  TAVIO_INFO(kRecorderCommandServiceLog, "initialize_screen_capture called");
  // Nothing to prepare: taking the lock only waits for a recorder operation under way.
  auto read = [](const AudioRecorder&) { return Unit{}; };
  co_return co_await read_under_lock<Unit>(ctx, "initialize_screen_capture", read);
}

RecorderCommands::Answer<bool> RecorderCommandService::screencapture_permission_granted(
    CommandContext ctx) {
  TAVIO_INFO(kRecorderCommandServiceLog, "check_if_screen_capture_permission_granted called");
  auto read = [](const AudioRecorder&) { return true; };
  co_return co_await read_under_lock<bool>(ctx, "screencapture_permission_granted", read);
}

RecorderCommands::Answer<bool> RecorderCommandService::screencapture_permission_granted_v2() {
  TAVIO_INFO(kRecorderCommandServiceLog, "screencapture_permission_granted_v2 called");
  co_return IpcResponse<bool>::success(true);
}

RecorderCommands::Answer<std::string> RecorderCommandService::stop_recording(
    GetRecordingActionParams params, CommandContext ctx) {
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<std::string>();
  auto outcome =
      co_await stop_recording_body(std::move(state), params.use_v2_recorder, take_place(ctx));
  co_return envelope(std::move(outcome));
}

RecorderCommands::Answer<Unit> RecorderCommandService::stop_recording_without_backup_file(
    GetRecordingActionParams params, CommandContext ctx) {
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<Unit>();
  auto outcome = co_await stop_recording_without_backup_body(
      std::move(state), params.use_v2_recorder, take_place(ctx));
  co_return envelope(std::move(outcome));
}

RecorderCommands::Answer<std::string> RecorderCommandService::get_current_recording(
    GetCurrentRecordingParams params, CommandContext ctx) {
  auto current = current_;
  co_return co_await current->answer(params, std::move(ctx));
}

runtime::LockPlace RecorderCommandService::reserve_place(const shell::AppHandle& app) {
  return reserve_recorder(app);
}

std::vector<std::filesystem::path> RecorderCommandService::working_files_in_use(
    const shell::AppHandle& app) {
  return current_->working_files_in_use(app);
}

RecorderCommands::Answer<std::string> RecorderCommandService::get_recording_backup_file(
    GetRecordingBackupParams params, CommandContext ctx) {
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<std::string>();
  auto outcome = co_await recording_backup_body(std::move(state), backups_, params.use_v2_recorder,
                                                take_place(ctx));
  co_return envelope(std::move(outcome));
}

RecorderCommands::Answer<Unit> RecorderCommandService::cleanup_recordings(CommandContext ctx) {
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<Unit>();
  auto outcome = co_await cleanup_recordings_body(std::move(state), take_place(ctx));
  co_return envelope(std::move(outcome));
}

RecorderCommands::Answer<audio::RecordingDevices>
RecorderCommandService::get_recording_device_names(CommandContext ctx) {
  auto state = ctx.app.try_state<RecordingState>();
  if (!state) co_return no_recorder<audio::RecordingDevices>();
  auto outcome = co_await recording_device_names_body(std::move(state), take_place(ctx));
  co_return envelope(std::move(outcome));
}

}  // namespace tavio::app
