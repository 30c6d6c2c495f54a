#pragma once
// Waits for the recorder's answer to one status query (USB mode, battery, storage, recording
// state) or to the
// delete request of one file, on a notification stream of the caller's own.
//
// The caller opens the stream before it writes its command (so an early answer is not missed),
// writes the command, then awaits the answer. The `wait_for_*` routines have no clock: they read
// until their answer, or until the stream ends (which includes the link's end-of-link marker).
// Items of other characteristics and texts the rule does not accept are skipped silently; the
// connection's notify task still sees them on its own stream. The `await_*` forms add the
// deadline, started when they are called, and turn its passing into the caller's error.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/quorvelle/actor/device_manager_records.h"
#include "plugins/quorvelle/actor/device_state.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/transport/ble/notification_stream.h"

namespace tavio::quorvelle {

inline constexpr std::chrono::seconds kUsbModeReplyDeadline{2};
inline constexpr std::chrono::seconds kBatteryReplyDeadline{2};
inline constexpr std::chrono::seconds kStorageReplyDeadline{2};
inline constexpr std::chrono::seconds kStateReplyDeadline{2};
inline constexpr std::chrono::seconds kDeleteReplyDeadline{30};
// The recorder's stop report follows its last live packet: packets that still come into the
// open stream this soon after it say the recorder goes on recording.
inline constexpr std::chrono::milliseconds kStopReportGrace{300};
inline constexpr std::string_view kAudioAfterStopReport =
    "[Quorvelle] live audio still came after the recorder's stop report: it counts as recording";

// A failed delete is recorded per file as plain text.
using DeleteOutcome = std::expected<void, std::string>;

// The command-notify characteristic the answers arrive on; none when its text does not parse,
// and then no item is filtered out.
std::optional<ble::Uuid> command_notify_characteristic();

// Yes for "MCU&USB&1", no for "MCU&USB&0", none for any other text with that prefix; stream end:
// Connection("USB_MODE_NO_RESPONSE").
boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> wait_for_usb_mode_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
// The level of "MCU&BAT&<0..255>"; stream end: Connection("battery_no_response").
boost::asio::awaitable<std::expected<std::uint8_t, QuorvelleError>> wait_for_battery_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
// Free and total MB of "MCU&SPA&<free>&<total>[&…]"; stream end:
// Connection("storage_no_response").
boost::asio::awaitable<std::expected<StorageReply, QuorvelleError>> wait_for_storage_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
// The state of "MCU&STE&<n>": 1 recording, 2 paused, any other number from 0 to 255 idle; a
// text with the prefix and no number, or a number past 255, is skipped. Stream end:
// Connection("state_no_response").
boost::asio::awaitable<std::expected<DeviceRecordingState, QuorvelleError>> wait_for_state_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
// "MCU&D" succeeds; "MCU&D&ERR" and the stream's end fail with their texts.
boost::asio::awaitable<DeleteOutcome> wait_for_delete_reply(ble::NotificationStream& stream,
                                                            std::optional<ble::Uuid> expected);

// The waits under their deadlines: Connection("USB_MODE_TIMEOUT"), ("BATTERY_TIMEOUT"),
// ("STORAGE_TIMEOUT"), ("STATE_TIMEOUT"), and "delete ack timeout" for the delete.
boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> await_usb_mode_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
boost::asio::awaitable<std::expected<std::uint8_t, QuorvelleError>> await_battery_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
boost::asio::awaitable<std::expected<StorageReply, QuorvelleError>> await_storage_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
boost::asio::awaitable<std::expected<DeviceRecordingState, QuorvelleError>> await_state_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected);
boost::asio::awaitable<DeleteOutcome> await_delete_reply(ble::NotificationStream& stream,
                                                         std::optional<ble::Uuid> expected);

}  // namespace tavio::quorvelle
