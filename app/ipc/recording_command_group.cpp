// The recording, audio-file and audio-device commands: envelope answers throughout, except
// open_mic_privacy_settings and exit.

#include <memory>
#include <utility>

#include "app/audio/capture_devices/recording_device_list.h"
#include "app/ipc/command_answers.h"
#include "app/ipc/command_args.h"
#include "app/ipc/command_table.h"
#include "app/ipc/recorder_commands.h"
#include "app/ipc/recording_files.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::detail {

namespace {

using boost::asio::awaitable;

constexpr const char* kLog = "app::ipc::recording";
// These names go into the "unavailable" envelope when the service or the device list is absent.
constexpr std::string_view kRecorder = "Recorder";
constexpr std::string_view kDeviceList = "Audio device list";

// A page's file read: `refused` when the path was turned away before any file was touched.
struct PageFileRead {
  std::expected<AudioFile, std::string> file;
  // Chooses the log level later: a refused path is a warning, a failed read an error. The page
  // gets the same answer for both.
  bool refused = false;
};

// Called by the command table for queued commands, ahead of the command's own coroutine. Without a
// recorder service the place is empty, and the command then answers that the recorder is
// unavailable.
runtime::LockPlace reserve_recorder(const shell::Call& call, const AppCommandServices& services) {
  if (!services.recorder) return {};
  return services.recorder->reserve_place(call.app);
}

// params; [RecordingState]; the calling window where the command takes it. `place`: the call's
// place in the recorder's line, taken as it arrived.
template <typename Params, typename T, auto Body>
awaitable<void> recorder_with_params(shell::Call call, ServicesPtr services,
                                     runtime::LockPlace place) {
  // The order of the checks decides the reply. Unreadable parameters or a missing RecordingState
  // reject the call; a missing recorder service is answered in an envelope. So bad parameters are
  // rejected even where there is no recorder.
  CommandArgs args(call, services->states);
  auto params = args.template record<Params>("params");
  if (!params) co_return reject(call, params.error());
  if (auto state = args.state(ManagedStateKey::recording_state); !state) {
    co_return reject(call, state.error());
  }
  // T matters just here, to give the envelope its result type; it has to agree with what Body
  // answers.
  if (!services->recorder) co_return answer_envelope(call, unavailable_envelope<T>(kRecorder));
  auto ctx = args.context();
  // Held by pointer so that the command can move the place out of its const context with
  // take_place when it locks the recorder. On the early returns above, the place goes away with
  // this coroutine.
  ctx.place = std::make_shared<runtime::LockPlace>(std::move(place));
  // Body is a pointer to a member of RecorderCommands, so the call goes to whichever
  // implementation the services hold.
  auto pending = ((*services->recorder).*Body)(std::move(*params), std::move(ctx));
  auto response = co_await std::move(pending);
  answer_envelope(call, response);
}

// [RecordingState] only.
template <typename T, auto Body>
awaitable<void> recorder_with_state(shell::Call call, ServicesPtr services,
                                    runtime::LockPlace place) {
  // The same steps as recorder_with_params without the parameter record: a missing state rejects,
  // a missing service answers in an envelope.
  CommandArgs args(call, services->states);
  if (auto state = args.state(ManagedStateKey::recording_state); !state) {
    co_return reject(call, state.error());
  }
  if (!services->recorder) co_return answer_envelope(call, unavailable_envelope<T>(kRecorder));
  auto ctx = args.context();
  ctx.place = std::make_shared<runtime::LockPlace>(std::move(place));
  auto pending = ((*services->recorder).*Body)(std::move(ctx));
  auto response = co_await std::move(pending);
  answer_envelope(call, response);
}

// A chunk takes the chunk cursor's lock before the recorder's, so it must not hold a place in
// the recorder's line meanwhile (an earlier chunk call would wait for the cursor it holds).
awaitable<void> get_current_recording(shell::Call call, ServicesPtr services) {
  // Not a coroutine itself: it passes on the awaitable of the shared template, with an empty place
  // so that the recorder's line is joined when the lock is asked for.
  return recorder_with_params<GetCurrentRecordingParams, std::string,
                              &RecorderCommands::get_current_recording>(
      std::move(call), std::move(services), runtime::LockPlace{});
}

// Takes neither a context nor a place, so it does not look for RecordingState and can answer while
// another command holds the recorder.
awaitable<void> screencapture_permission_granted_v2(shell::Call call, ServicesPtr services) {
  if (!services->recorder) co_return answer_envelope(call, unavailable_envelope<bool>(kRecorder));
  auto pending = services->recorder->screencapture_permission_granted_v2();
  auto response = co_await std::move(pending);
  answer_envelope(call, response);
}

// Once the parameters are read, this answers success in every case. A refused path, a failed read
// or a failed job gives the page an empty AudioFile, and the reason goes to the log.
awaitable<void> get_audio_file_from_path(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto params = args.record<GetAudioFileParams>("params");
  if (!params) co_return reject(call, params.error());
  RecordingFiles files(services->ensure_data_dir);
  TAVIO_INFO(kLog, "get_audio_file_from_path called with path: {}", files.loggable(params->path));
  // Captures copies, because it runs on a blocking thread. Confining and reading are kept as two
  // steps, where RecordingFiles::read would merge their errors, so that a refusal can be told from
  // a failed read.
  auto read = [files, path = params->path] {
    PageFileRead out;
    auto confined = files.confine(path);
    if (!confined) {
      // Confining resolves the path on disk, so a file that no longer exists also ends here and is
      // logged as a warning.
      out.refused = true;
      out.file = std::unexpected(confined.error());
    } else {
      out.file = read_audio_file(*confined);
    }
    return out;
  };
  auto* runtime = runtime::Runtime::current();
  // Two layers of failure come back: the outer one when the job itself failed, the inner one when
  // the path or the read did.
  auto result = co_await runtime->spawn_blocking(std::move(read));
  // Stays as constructed on each failing branch below; this is the empty file the page then
  // receives.
  AudioFile file;
  if (!result) {
    TAVIO_ERROR(kLog, "Failed to get audio file from path: {}", result.error().to_string());
  } else if (!result->file && result->refused) {
    // A path outside the data folder, or none at all, is the page's mistake.
    TAVIO_WARN(kLog, "Failed to get audio file from path: {}", result->file.error());
  } else if (!result->file) {
    TAVIO_ERROR(kLog, "Failed to get audio file from path: {}", result->file.error());
  } else {
    file = std::move(*result->file);
  }
  answer_envelope(call, IpcResponse<AudioFile>::success(std::move(file)));
}

// Unlike the single-file command, a failure here reaches the page as a failure envelope. It is a
// synchronous command: the session's files are read before the handler returns.
void get_audio_files_in_session(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  auto params = args.record<GetAudioFilesInSessionParams>("params");
  if (!params) return reject(call, params.error());
  TAVIO_INFO(kLog, "get_audio_files_in_session called with session_id: {}", params->session_id);
  auto files = RecordingFiles(services.ensure_data_dir).list_session(params->session_id);
  if (!files) {
    // An id that names no session folder is the page's mistake and is logged as a warning; a disk
    // failure is logged as an error. The page gets a failure envelope for both.
    if (is_refused_session(files.error())) {
      TAVIO_WARN(kLog, "Failed to list files in session: {}", files.error());
    } else {
      TAVIO_ERROR(kLog, "Failed to list files in session: {}", files.error());
    }
    return answer_envelope(call, IpcResponse<std::vector<AudioFile>>::failure(
                                     recorder_ipc_error(ChainedError(files.error()))));
  }
  answer_envelope(call, IpcResponse<std::vector<AudioFile>>::success(std::move(*files)));
}

// Removal reports nothing back, so the page sees success even when the file was missing, refused
// or could not be removed. Refusals and failed removals are logged.
void remove_recording_file(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  auto params = args.record<GetAudioFileParams>("params");
  if (!params) return reject(call, params.error());
  RecordingFiles(services.ensure_data_dir).remove(params->path);
  answer_envelope(call, IpcResponse<>::success());
}

void remove_directory(shell::Call& call, const AppCommandServices& services) {
  std::vector<std::filesystem::path> in_use;
  // Asked for before anything is deleted, so that files the recorder is working on survive the
  // clean-up. Without a recorder service the list is empty and nothing is spared.
  if (services.recorder) in_use = services.recorder->working_files_in_use(call.app);
  RecordingFiles(services.ensure_data_dir).remove_working_folders(in_use);
  answer_envelope(call, IpcResponse<>::success());
}

// A size of 0 can mean an empty or missing folder, or one that could not be measured; the log
// tells them apart.
void get_directory_size(shell::Call& call, const AppCommandServices& services) {
  std::uint64_t size = RecordingFiles(services.ensure_data_dir).audio_folder_size();
  answer_envelope(call, IpcResponse<std::uint64_t>::success(size));
}

awaitable<void> get_available_audio_devices(shell::Call call, ServicesPtr) {
  // The list comes from the application's managed state, not from the services, so its absence is
  // answered separately from that of the recorder.
  auto devices = call.app.try_state<audio::RecordingDeviceList>();
  if (!devices) {
    co_return answer_envelope(call, unavailable_envelope<audio::AudioDeviceList>(kDeviceList));
  }
  // Enumeration talks to the sound server; keep it off the run time's workers.
  auto enumerate = [devices] { return devices->enumerate_recording_devices(); };
  auto* runtime = runtime::Runtime::current();
  auto list = co_await runtime->spawn_blocking(std::move(enumerate));
  // The enumeration returns the list itself, so an error at this point means that the blocking job
  // failed.
  if (!list) {
    co_return answer_envelope(call, IpcResponse<audio::AudioDeviceList>::failure(recorder_ipc_error(
                                        ChainedError(list.error().to_string()))));
  }
  answer_envelope(call, IpcResponse<audio::AudioDeviceList>::success(std::move(*list)));
}

// Answers true without asking the system. It is a coroutine just to fit the table's task
// signature.
awaitable<void> check_microphone_permission(shell::Call call, ServicesPtr) {
  answer_envelope(call, IpcResponse<bool>::success(true));
  co_return;
}

// Resolves with a bare null, not an envelope, so the page must not look for a result field.
void open_mic_privacy_settings(shell::Call& call, const AppCommandServices&) {
  TAVIO_INFO(kLog, "Opening microphone privacy settings is not implemented on this platform.");
  call.resolve(nullptr);
}

void exit_application(shell::Call& call, const AppCommandServices&) {
  TAVIO_INFO(kLog, "Application exiting");
  // Resolved before the exit is asked for, so the page's call has its answer by the time the
  // application begins to close.
  call.resolve(nullptr);
  call.app.exit(0);
}

}  // namespace

// Binds the command names that pages call to their handlers. A queued task reserves its place in
// the recorder's line on arrival, a plain task takes none, and a sync handler runs straight
// through. A new command that locks the recorder belongs with the queued ones, or it could be
// overtaken: with places, a stop that arrives just after a start waits behind it.
void add_recording_commands(CommandTable& t) {
  using R = RecorderCommands;
  // The three template arguments belong together: the parameter record, the result type inside the
  // envelope, and the member that answers with it.
  t.queued_task("start_recording", &reserve_recorder,
                &recorder_with_params<GetRecordingStartParams, std::string, &R::start_recording>);
  t.queued_task("start_recording_without_clearing", &reserve_recorder,
                &recorder_with_params<GetRecordingStartParams, std::string,
                                      &R::start_recording_without_clearing>);
  t.queued_task("stop_recording", &reserve_recorder,
                &recorder_with_params<GetRecordingActionParams, std::string, &R::stop_recording>);
  t.queued_task("stop_recording_without_backup_file", &reserve_recorder,
                &recorder_with_params<GetRecordingActionParams, Unit,
                                      &R::stop_recording_without_backup_file>);
  t.queued_task("pause_recording", &reserve_recorder,
                &recorder_with_params<GetRecordingActionParams, Unit, &R::pause_recording>);
  t.queued_task("resume_recording", &reserve_recorder,
                &recorder_with_params<GetRecordingActionParams, Unit, &R::resume_recording>);
  // A plain task, since a chunk call must not hold a place while it waits for the cursor.
  t.task("get_current_recording", &get_current_recording);
  t.queued_task(
      "get_recording_backup_file", &reserve_recorder,
      &recorder_with_params<GetRecordingBackupParams, std::string, &R::get_recording_backup_file>);
  t.queued_task("get_recording_state", &reserve_recorder,
                &recorder_with_state<RecorderStatus, &R::get_recording_state>);
  t.queued_task("cleanup_recordings", &reserve_recorder,
                &recorder_with_state<Unit, &R::cleanup_recordings>);
  t.queued_task("inspect_audio_file", &reserve_recorder,
                &recorder_with_state<std::string, &R::inspect_audio_file>);
  t.queued_task("inspect_speaker_file", &reserve_recorder,
                &recorder_with_state<std::string, &R::inspect_speaker_file>);
  // A task because the file is read on a blocking thread, while the file commands below do their
  // disk work inside the handler.
  t.task("get_audio_file_from_path", &get_audio_file_from_path);
  t.sync("get_audio_files_in_session", &get_audio_files_in_session);
  t.sync("remove_recording_file", &remove_recording_file);
  t.sync("remove_directory", &remove_directory);
  t.sync("get_directory_size", &get_directory_size);
  t.queued_task("get_recording_device_names", &reserve_recorder,
                &recorder_with_state<audio::RecordingDevices, &R::get_recording_device_names>);
  t.task("get_available_audio_devices", &get_available_audio_devices);
  t.queued_task("initialize_screen_capture", &reserve_recorder,
                &recorder_with_state<Unit, &R::initialize_screen_capture>);
  t.queued_task("screencapture_permission_granted", &reserve_recorder,
                &recorder_with_state<bool, &R::screencapture_permission_granted>);
  // Has its own handler, because the member takes no context and the shared template would pass
  // one.
  t.task("screencapture_permission_granted_v2", &screencapture_permission_granted_v2);
  t.task("check_microphone_permission", &check_microphone_permission);
  t.sync("open_mic_privacy_settings", &open_mic_privacy_settings);
  t.sync("exit", &exit_application);
}

}  // namespace tavio::app::detail
