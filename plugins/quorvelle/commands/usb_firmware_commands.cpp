#include "plugins/quorvelle/commands/usb_firmware_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "plugins/quorvelle/actor/device_manager_handle.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kDefaultDeviceModel = "quorvelle";

// A relative path would depend on the program's working folder, and anything but a regular
// file (a folder, a device, a pipe) is no image.
bool is_absolute_regular_file(const std::string& path) {
  if (path.empty()) return false;
  const std::filesystem::path file(path);
  if (!file.is_absolute()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}

class UiOtaEventSink final : public OtaEventSink {
 public:
  explicit UiOtaEventSink(UiEmit emit) : emit_(std::move(emit)) {}
  void emit_state(OtaStatePayload payload) override {
    emit_(kOtaStateEvent, nlohmann::json(to_json(payload)));
  }
  void emit_completed(OtaCompletedPayload payload) override {
    emit_(kOtaCompletedEvent, nlohmann::json(to_json(payload)));
  }
  void emit_failed(OtaFailedPayload payload) override {
    emit_(kOtaFailedEvent, nlohmann::json(to_json(payload)));
  }

 private:
  UiEmit emit_;
};

}  // namespace

boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> set_usb_mode(
    const DeviceManagerHandle& manager, SetUsbModeArgs args) {
  auto make = [enabled = args.enabled](Reply<std::optional<bool>> reply) -> DeviceManagerCommand {
    return command::SetUsbMode{std::move(reply), enabled};
  };
  co_return co_await manager.request<std::optional<bool>>("set_usb_mode", make);
}

boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> get_usb_mode(
    const DeviceManagerHandle& manager) {
  auto make = [](Reply<std::optional<bool>> reply) -> DeviceManagerCommand {
    return command::GetUsbMode{std::move(reply)};
  };
  co_return co_await manager.request<std::optional<bool>>("get_usb_mode", make);
}

std::expected<FirmwareSource, QuorvelleError> firmware_source_for(
    const StartFirmwareUpdateArgs& args) {
  if (args.mode != "ble")
    return std::unexpected(QuorvelleError::invalid_argument("mode must be 'ble'"));
  if (args.download_url) {
    if (!args.target_version) {
      return std::unexpected(
          QuorvelleError::invalid_argument("target_version required with download_url"));
    }
    return FirmwareSource{FirmwareSource::Download{
        *args.download_url, args.device_model.value_or(kDefaultDeviceModel), *args.target_version}};
  }
  if (args.file_path) {
    if (!is_absolute_regular_file(*args.file_path)) {
      return std::unexpected(
          QuorvelleError::invalid_argument("file_path must be an absolute path to a regular file"));
    }
    return FirmwareSource{FirmwareSource::LocalFile{*args.file_path}};
  }
  return std::unexpected(
      QuorvelleError::invalid_argument("either file_path or download_url must be provided"));
}

std::unique_ptr<OtaEventSink> make_ui_ota_sink(UiEmit emit) {
  return std::make_unique<UiOtaEventSink>(std::move(emit));
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> start_firmware_update(
    const DeviceManagerHandle& manager, StartFirmwareUpdateArgs args,
    std::unique_ptr<OtaEventSink> sink) {
  auto source = firmware_source_for(args);
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto make = [source = std::move(*source),
               sink = std::move(sink)](Reply<void> reply) mutable -> DeviceManagerCommand {
    return command::StartFirmwareUpdate{std::move(source), std::move(sink), std::move(reply),
                                        TransportKind::Ble};
  };
  co_return co_await manager.request_untimed<void>(std::move(make));
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> cancel_firmware_update(
    const DeviceManagerHandle& manager) {
  auto make = [](Reply<void> reply) -> DeviceManagerCommand {
    return command::CancelFirmwareUpdate{std::move(reply)};
  };
  co_return co_await manager.request_untimed<void>(make);
}

}  // namespace tavio::quorvelle
