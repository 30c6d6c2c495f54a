#pragma once
// What the recording commands need from the recorder (its state machine, working files, chunk
// and backup extraction, and the front ends that take the recorder lock). The recorder's
// subsystem implements this and start-up hands it to the command dispatcher; each body looks
// up RecordingState through the context's application and answers with the finished envelope.
// Every call gets its own copies, and its awaitable may run on any worker of the run time.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "app/audio/capture_devices/audio_device_records.h"
#include "app/ipc/command_context.h"
#include "app/ipc/ipc_response.h"
#include "app/ipc/recorder_status.h"
#include "app/ipc/recording_params.h"
#include "runtime/async_mutex.h"

namespace tavio::app {

class RecorderCommands {
 public:
  template <typename T>
  using Answer = boost::asio::awaitable<IpcResponse<T>>;

  virtual ~RecorderCommands() = default;

  virtual Answer<std::string> start_recording(GetRecordingStartParams params,
                                              CommandContext ctx) = 0;
  virtual Answer<std::string> start_recording_without_clearing(GetRecordingStartParams params,
                                                               CommandContext ctx) = 0;
  virtual Answer<std::string> stop_recording(GetRecordingActionParams params,
                                             CommandContext ctx) = 0;
  virtual Answer<Unit> stop_recording_without_backup_file(GetRecordingActionParams params,
                                                          CommandContext ctx) = 0;
  virtual Answer<Unit> pause_recording(GetRecordingActionParams params, CommandContext ctx) = 0;
  virtual Answer<Unit> resume_recording(GetRecordingActionParams params, CommandContext ctx) = 0;
  // The new MP3 chunk's path.
  virtual Answer<std::string> get_current_recording(GetCurrentRecordingParams params,
                                                    CommandContext ctx) = 0;
  // The backup MP3's path.
  virtual Answer<std::string> get_recording_backup_file(GetRecordingBackupParams params,
                                                        CommandContext ctx) = 0;
  virtual Answer<RecorderStatus> get_recording_state(CommandContext ctx) = 0;
  virtual Answer<Unit> cleanup_recordings(CommandContext ctx) = 0;
  // The microphone and speaker working files' paths.
  virtual Answer<std::string> inspect_audio_file(CommandContext ctx) = 0;
  virtual Answer<std::string> inspect_speaker_file(CommandContext ctx) = 0;
  virtual Answer<audio::RecordingDevices> get_recording_device_names(CommandContext ctx) = 0;
  virtual Answer<Unit> initialize_screen_capture(CommandContext ctx) = 0;
  virtual Answer<bool> screencapture_permission_granted(CommandContext ctx) = 0;
  virtual Answer<bool> screencapture_permission_granted_v2() = 0;

  // A place in the recorder lock's line for a call being dispatched; the call's body gets it
  // in its context. Empty when there is no recorder lock.
  virtual runtime::LockPlace reserve_place(const shell::AppHandle& app) = 0;

  // The working files a running recording still writes, which clearing the working folders
  // must leave in place. Never waits for the recorder.
  virtual std::vector<std::filesystem::path> working_files_in_use(const shell::AppHandle&) {
    return {};
  }
};

}  // namespace tavio::app
