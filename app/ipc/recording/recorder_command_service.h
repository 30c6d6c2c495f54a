#pragma once
// The recording commands over the recorder in RecordingState: the two start commands, status,
// pause, resume, the inspection commands, and (closing_commands.h) stop, backup, clean-up and
// device names, and (current_recording.h) the current recording's chunks.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/ipc/recorder_commands.h"

namespace tavio::platform::audio {
class Host;
}

namespace tavio::app::audio {
class RecordingBackups;
}

namespace tavio::app {

class CurrentRecording;

class RecorderCommandService final : public RecorderCommands {
 public:
  // `host` resolves the default-device placeholder; without one the placeholder means the
  // default device, unnamed.
  // `data_folder` is where chunks are made (none: no chunks); `backups`: none means backups into
  // the product data folder. Chunks and the default backups share one FFmpeg limit.
  explicit RecorderCommandService(std::shared_ptr<platform::audio::Host> host,
                                  std::function<std::filesystem::path()> data_folder = {},
                                  std::shared_ptr<const audio::RecordingBackups> backups = nullptr);

  Answer<std::string> start_recording(GetRecordingStartParams params, CommandContext ctx) override;
  Answer<std::string> start_recording_without_clearing(GetRecordingStartParams params,
                                                       CommandContext ctx) override;
  Answer<std::string> stop_recording(GetRecordingActionParams params, CommandContext ctx) override;
  Answer<Unit> stop_recording_without_backup_file(GetRecordingActionParams params,
                                                  CommandContext ctx) override;
  Answer<Unit> pause_recording(GetRecordingActionParams params, CommandContext ctx) override;
  Answer<Unit> resume_recording(GetRecordingActionParams params, CommandContext ctx) override;
  Answer<std::string> get_current_recording(GetCurrentRecordingParams params,
                                            CommandContext ctx) override;
  Answer<std::string> get_recording_backup_file(GetRecordingBackupParams params,
                                                CommandContext ctx) override;
  Answer<RecorderStatus> get_recording_state(CommandContext ctx) override;
  Answer<Unit> cleanup_recordings(CommandContext ctx) override;
  Answer<std::string> inspect_audio_file(CommandContext ctx) override;
  Answer<std::string> inspect_speaker_file(CommandContext ctx) override;
  Answer<audio::RecordingDevices> get_recording_device_names(CommandContext ctx) override;
  Answer<Unit> initialize_screen_capture(CommandContext ctx) override;
  Answer<bool> screencapture_permission_granted(CommandContext ctx) override;
  Answer<bool> screencapture_permission_granted_v2() override;
  runtime::LockPlace reserve_place(const shell::AppHandle& app) override;
  std::vector<std::filesystem::path> working_files_in_use(const shell::AppHandle& app) override;

 private:
  Answer<std::string> start(bool fresh, GetRecordingStartParams params, CommandContext ctx);
  Answer<Unit> switch_recording(bool pause, bool use_v2_recorder, CommandContext ctx);

  std::shared_ptr<platform::audio::Host> host_;
  std::shared_ptr<CurrentRecording> current_;
  std::shared_ptr<const audio::RecordingBackups> backups_;
};

}  // namespace tavio::app
