#pragma once
// The application's own IPC commands (bare names such as "start_recording"): 74 names, 25
// answered inside the call ("sync") and 49 run as detached tasks on the run time ("task").
// Arguments are decoded in each command's order and the first that cannot be decoded rejects
// the call before its body runs. Recording, audio-file, online-session and two system
// commands answer with the IpcResponse envelope; the rest answer plainly.
//
// Start-up installs it:
//   AppCommandServices services;
//   services.states.add<RecordingState>(ManagedStateKey::recording_state) ...;
//   services.ensure_data_dir = [] { return ensure_data_dir(); };
//   services.recorder = std::make_shared<...>();  // each subsystem as it is built
//   builder.invoke_handler(make_app_invoke_handler(std::move(services)));
//
// A subsystem that is not there (its pointer left empty) answers its commands with a failure
// that names it: an envelope failure for envelope commands, a rejection for plain ones. The
// device list of get_available_audio_devices is the managed audio::RecordingDeviceList.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/ipc/managed_state_directory.h"
#include "shell/app.h"

namespace tavio::audio_recorder {
class DictationInputDevice;
}  // namespace tavio::audio_recorder

namespace tavio::app {

class RecorderCommands;
class OnlineSessionCommands;
class SessionEngineCommands;
class DeviceIntegrationCommands;
class DictationCommands;
class ChordCapture;
class WidgetControl;
class SystemQueries;
class WindowChrome;

struct AppCommandServices {
  // Which context states the program has registered.
  ManagedStateDirectory states;
  // The product data folder ("Tavio_data"), created on demand.
  std::function<std::filesystem::path()> ensure_data_dir;

  std::shared_ptr<RecorderCommands> recorder;
  std::shared_ptr<OnlineSessionCommands> online_session;
  std::shared_ptr<SessionEngineCommands> session_engine;
  std::shared_ptr<DeviceIntegrationCommands> device_integration;
  std::shared_ptr<DictationCommands> dictation;
  std::shared_ptr<audio_recorder::DictationInputDevice> dictation_input;
  std::shared_ptr<ChordCapture> chord_capture;
  std::shared_ptr<WidgetControl> widget;
  std::shared_ptr<SystemQueries> system;
  std::shared_ptr<WindowChrome> window_chrome;
};

enum class CommandKind { sync, task };

// Takes the call and returns true for one of the 74 names (the call is then answered exactly
// once, now or by its task); returns false, leaving the call alone, for any other name.
bool app_invoke_handler(shell::Call& call, const std::shared_ptr<const AppCommandServices>& services);

shell::InvokeHandler make_app_invoke_handler(AppCommandServices services);

// The names, in no particular order, and each one's kind; exact, case-sensitive matches only.
std::span<const std::string_view> app_command_names();
std::optional<CommandKind> app_command_kind(std::string_view name);

}  // namespace tavio::app
