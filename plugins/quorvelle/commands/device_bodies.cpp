#include "plugins/quorvelle/commands/device_bodies.h"

#include "plugins/quorvelle/dto/command_records.h"

namespace tavio::quorvelle {

namespace {

nlohmann::ordered_json null_device_answer() { return nlohmann::ordered_json(); }

}  // namespace

boost::asio::awaitable<CommandOutcome> disconnect(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto make = [](Reply<void> reply) {
    return DeviceManagerCommand(command::Disconnect{std::move(reply)});
  };
  auto reply = co_await (*manager)->request<void>("disconnect", make);
  co_return answer_with(std::move(reply), null_device_answer);
}

boost::asio::awaitable<CommandOutcome> check_bluetooth(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto make = [](Reply<BluetoothStatusDto> reply) {
    return DeviceManagerCommand(command::CheckBluetooth{std::move(reply)});
  };
  auto reply = co_await (*manager)->request<BluetoothStatusDto>("check_bluetooth", make);
  co_return answer_with(std::move(reply),
                        [](const BluetoothStatusDto& status) { return to_json(status); });
}

boost::asio::awaitable<CommandOutcome> get_battery_info(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto make = [](Reply<std::uint8_t> reply) {
    return DeviceManagerCommand(command::GetBatteryInfo{std::move(reply)});
  };
  auto reply = co_await (*manager)->request_untimed<std::uint8_t>(make);
  co_return answer_with(std::move(reply),
                        [](std::uint8_t percent) { return to_json(BatteryInfoDto{percent}); });
}

boost::asio::awaitable<CommandOutcome> stop_scan(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  // A scan in progress reads this before the message reaches the actor, so it stops even while
  // the message waits behind others.
  (void)(*manager)->mark_latest_scan_stopped();
  auto make = [](Reply<void> reply) {
    return DeviceManagerCommand(command::StopScan{std::move(reply)});
  };
  auto reply = co_await (*manager)->request<void>("scan_stop", make);
  co_return answer_with(std::move(reply), null_device_answer);
}

boost::asio::awaitable<CommandOutcome> stop_recording(DeviceCall& call) {
  auto manager = call.manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto make = [](Reply<command::StoppedRecording> reply) {
    return DeviceManagerCommand(command::StopRecording{std::move(reply)});
  };
  auto reply = co_await (*manager)->request_untimed<command::StoppedRecording>(make);
  co_return answer_with(std::move(reply), [](const command::StoppedRecording& stopped) {
    return nlohmann::ordered_json(stopped.session_id);
  });
}

}  // namespace tavio::quorvelle
