#pragma once
// The recorder's USB mass-storage mode (switched and read back, each at most 90 s in the device
// manager), and the start and cancel of a firmware update, whose progress and outcome reach the
// UI only as "quorvelle:ota_*" events.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "plugins/quorvelle/actor/ota_messages.h"
#include "plugins/quorvelle/dto/command_records.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"

namespace tavio::quorvelle {

class DeviceManagerHandle;

inline constexpr std::string_view kOtaStateEvent = "quorvelle:ota_state";
inline constexpr std::string_view kOtaCompletedEvent = "quorvelle:ota_completed";
inline constexpr std::string_view kOtaFailedEvent = "quorvelle:ota_failed";

// The mode the recorder reports: none when its answer is neither on nor off.
boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> set_usb_mode(
    const DeviceManagerHandle& manager, SetUsbModeArgs args);
boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> get_usb_mode(
    const DeviceManagerHandle& manager);

// The image source the arguments name, or InvalidArgument: the mode first, then a download
// (which needs a target version; the device model defaults to "quorvelle"), else a local file,
// which must be an absolute path to a regular file. The download address and the image itself
// are checked by the update.
std::expected<FirmwareSource, QuorvelleError> firmware_source_for(
    const StartFirmwareUpdateArgs& args);

// Passes each payload on as its UI event.
std::unique_ptr<OtaEventSink> make_ui_ota_sink(UiEmit emit);

boost::asio::awaitable<std::expected<void, QuorvelleError>> start_firmware_update(
    const DeviceManagerHandle& manager, StartFirmwareUpdateArgs args,
    std::unique_ptr<OtaEventSink> sink);
boost::asio::awaitable<std::expected<void, QuorvelleError>> cancel_firmware_update(
    const DeviceManagerHandle& manager);

}  // namespace tavio::quorvelle
