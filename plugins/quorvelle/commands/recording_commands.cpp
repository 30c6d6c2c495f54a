#include "plugins/quorvelle/commands/recording_commands.h"

#include <string>
#include <utility>

#include "base/uuid.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/dto/argument_limits.h"

namespace tavio::quorvelle {

boost::asio::awaitable<std::expected<void, QuorvelleError>> start_recording(
    const DeviceManagerHandle& manager, std::optional<StartRecordingArgs> args) {
  // A given id is the UI's own business: passed on as it is, empty included, within the bound of
  // every text the device commands take (the stop answers it back, log lines name it).
  if (args && args->session_id) {
    if (auto sized = check_text_size("start_recording", "sessionId", *args->session_id); !sized) {
      co_return std::unexpected(std::move(sized.error()));
    }
  }
  std::string session_id = args && args->session_id ? *args->session_id : random_uuid_v4();
  co_return co_await manager.request_start_recording(std::move(session_id));
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> pause_recording(
    const DeviceManagerHandle& manager) {
  auto make = [](Reply<void> reply) -> DeviceManagerCommand {
    return command::PauseRecording{std::move(reply)};
  };
  co_return co_await manager.request_untimed<void>(make);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> resume_recording(
    const DeviceManagerHandle& manager) {
  auto make = [](Reply<void> reply) -> DeviceManagerCommand {
    return command::ResumeRecording{std::move(reply)};
  };
  co_return co_await manager.request_untimed<void>(make);
}

}  // namespace tavio::quorvelle
