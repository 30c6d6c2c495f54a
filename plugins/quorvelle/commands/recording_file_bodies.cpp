#include "plugins/quorvelle/commands/recording_file_bodies.h"

#include <optional>
#include <utility>

#include "plugins/quorvelle/commands/file_commands.h"
#include "plugins/quorvelle/commands/network_settings_commands.h"
#include "plugins/quorvelle/commands/recording_commands.h"
#include "plugins/quorvelle/commands/usb_firmware_commands.h"
#include "plugins/quorvelle/dto/command_records.h"
#include "shell/process_launcher.h"

namespace tavio::quorvelle {

namespace {

using nlohmann::ordered_json;

ordered_json null_answer() { return ordered_json(); }

ordered_json optional_flag(const std::optional<bool>& flag) {
  return flag ? ordered_json(*flag) : ordered_json();
}

}  // namespace

boost::asio::awaitable<CommandOutcome> start_recording(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.optional_args<StartRecordingArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto started = co_await start_recording(**manager, std::move(*args));
  co_return answer_with(std::move(started), null_answer);
}

boost::asio::awaitable<CommandOutcome> pause_recording(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto paused = co_await pause_recording(**manager);
  co_return answer_with(std::move(paused), null_answer);
}

boost::asio::awaitable<CommandOutcome> resume_recording(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto resumed = co_await resume_recording(**manager);
  co_return answer_with(std::move(resumed), null_answer);
}

boost::asio::awaitable<CommandOutcome> get_pending_recordings(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto listed = co_await get_pending_recordings(**manager);
  co_return answer_with(std::move(listed),
                        [](const std::vector<PendingRecordingDto>& list) { return to_json(list); });
}

boost::asio::awaitable<CommandOutcome> sync_files(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  // A refused argument is the shell's error and announces nothing.
  auto args = call.args<DeleteRecordingsArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto synced = co_await sync_files(**manager, std::move(*args), call.emitter());
  co_return answer_with(std::move(synced), null_answer);
}

boost::asio::awaitable<CommandOutcome> delete_recordings(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.args<DeleteRecordingsArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto deleted = co_await delete_recordings(**manager, std::move(*args));
  co_return answer_with(std::move(deleted), null_answer);
}

boost::asio::awaitable<CommandOutcome> get_storage_info(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto storage = co_await get_storage_info(**manager);
  co_return answer_with(std::move(storage),
                        [](const StorageInfoDto& info) { return to_json(info); });
}

boost::asio::awaitable<CommandOutcome> set_usb_mode(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.args<SetUsbModeArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto mode = co_await set_usb_mode(**manager, *args);
  co_return answer_with(std::move(mode), optional_flag);
}

boost::asio::awaitable<CommandOutcome> get_usb_mode(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto mode = co_await get_usb_mode(**manager);
  co_return answer_with(std::move(mode), optional_flag);
}

boost::asio::awaitable<CommandOutcome> start_firmware_update(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto args = call.args<StartFirmwareUpdateArgs>();
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto started =
      co_await start_firmware_update(**manager, std::move(*args), make_ui_ota_sink(call.emitter()));
  co_return answer_with(std::move(started), null_answer);
}

boost::asio::awaitable<CommandOutcome> cancel_firmware_update(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto cancelled = co_await cancel_firmware_update(**manager);
  co_return answer_with(std::move(cancelled), null_answer);
}

boost::asio::awaitable<CommandOutcome> check_network(DeviceCall& call) {
  auto status = co_await check_network(call.services().network_check);
  co_return to_json(status);
}

namespace {

// The launcher the services name, or the system's.
shell::ProcessLauncher& launcher_of(const DeviceCall& call,
                                    std::shared_ptr<shell::ProcessLauncher>& fallback) {
  if (call.services().launcher) return *call.services().launcher;
  fallback = shell::system_launcher();
  return *fallback;
}

}  // namespace

boost::asio::awaitable<CommandOutcome> open_bluetooth_settings(DeviceCall& call) {
  std::shared_ptr<shell::ProcessLauncher> fallback;
  auto opened =
      open_bluetooth_settings(launcher_of(call, fallback), call.services().settings_pages);
  co_return answer_with(std::move(opened), null_answer);
}

boost::asio::awaitable<CommandOutcome> open_bluetooth_privacy_settings(DeviceCall& call) {
  std::shared_ptr<shell::ProcessLauncher> fallback;
  auto opened =
      open_bluetooth_privacy_settings(launcher_of(call, fallback), call.services().settings_pages);
  co_return answer_with(std::move(opened), null_answer);
}

boost::asio::awaitable<CommandOutcome> open_network_settings(DeviceCall& call) {
  std::shared_ptr<shell::ProcessLauncher> fallback;
  auto opened = open_network_settings(launcher_of(call, fallback), call.services().settings_pages);
  co_return answer_with(std::move(opened), null_answer);
}

}  // namespace tavio::quorvelle
