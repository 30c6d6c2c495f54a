/*
 * Reads a notification stream until a text answers one particular query, and turns the result into
 * a value or an error. One shared loop does the reading, and a small rule per query decides
 * whether a decoded text is the answer or is to be skipped. The wait_for_* functions pair the loop
 * with a rule and an error for the stream's end; the await_* functions put a deadline around them.
 * Deletes follow the same path but carry plain text errors, so they bypass the two QuorvelleError
 * helpers.
 */
#include "plugins/quorvelle/actor/status_waits.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "plugins/quorvelle/actor/notification_text.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kUsbPrefix = "MCU&USB&";
constexpr std::string_view kDeleted = "MCU&D";
constexpr std::string_view kDeleteRefused = "MCU&D&ERR";

// One rule: the answer for an accepted text, none for a text to skip.
template <typename T>
using Rule = std::optional<T> (*)(std::string_view text);

// Reads until the rule accepts a text; none once the stream (or the link) has ended.
template <typename T>
awaitable<std::optional<T>> read_until_accepted(ble::NotificationStream& stream,
                                                std::optional<ble::Uuid> expected, Rule<T> rule) {
  for (;;) {
    auto item = co_await stream.next();
    // Tested before the characteristic filter: the end-of-link marker need not carry the expected
    // characteristic, and skipping it would leave the wait hanging on a dead link until its
    // deadline.
    if (!item || ble::is_end_of_link(*item)) co_return std::nullopt;
    // Without an expected characteristic each item goes on to the rule, whichever one it came
    // from.
    if (expected && item->uuid != *expected) continue;
    if (auto answer = rule(decode_notification_text(item->value))) co_return answer;
  }
}

// Two layers of optional: the outer one says whether the text ends the wait, the inner one holds
// the mode, or none when the value is unreadable.
std::optional<std::optional<bool>> usb_mode_rule(std::string_view text) {
  if (!text.starts_with(kUsbPrefix)) return std::nullopt;
  // Any text with the prefix ends the wait: a malformed value is not waited past.
  if (text.size() == kUsbPrefix.size() + 1) {
    if (text.back() == '1') return std::optional<bool>(true);
    if (text.back() == '0') return std::optional<bool>(false);
  }
  // Built in place to get a filled outer optional around an empty inner one; a bare nullopt here
  // would mean "skip this text" and keep the loop reading.
  return std::optional<std::optional<bool>>(std::in_place, std::nullopt);
}

// The text protocol's own readers of these reports.
std::optional<std::uint8_t> battery_rule(std::string_view text) {
  return protocol::read_battery_report(text);
}

std::optional<StorageReply> storage_rule(std::string_view text) {
  const auto report = protocol::read_storage_report(text);
  if (!report) return std::nullopt;
  return StorageReply{report->free_mb, report->total_mb};
}

std::optional<DeviceRecordingState> state_rule(std::string_view text) {
  return reported_recording_state(text);
}

std::optional<DeleteOutcome> delete_rule(std::string_view text) {
  // Compared whole, not by prefix: "MCU&D&ERR" starts with "MCU&D" too, so a prefix test would
  // report a refused delete as done.
  if (text == kDeleted) return DeleteOutcome{};
  if (text == kDeleteRefused) {
    return DeleteOutcome{std::unexpect, "device reported delete error (MCU&D&ERR)"};
  }
  return std::nullopt;
}

// Names the stream's end for the caller: the loop only says that no answer came, and each query
// supplies its own error text.
template <typename T>
awaitable<std::expected<T, QuorvelleError>> answer_or(awaitable<std::optional<T>> reading,
                                                      const char* stream_end) {
  auto answer = co_await std::move(reading);
  if (!answer) co_return std::unexpected(QuorvelleError::connection(stream_end));
  co_return std::move(*answer);
}

// Two results are nested here: the outer one fails when the deadline passes, the inner one is the
// wait's own. A stream that ends early therefore keeps its own error instead of the timeout text.
template <typename T>
awaitable<std::expected<T, QuorvelleError>> within(
    std::chrono::seconds deadline, awaitable<std::expected<T, QuorvelleError>> waiting,
    const char* timeout) {
  auto answer = co_await runtime::timeout(deadline, std::move(waiting));
  if (!answer) co_return std::unexpected(QuorvelleError::connection(timeout));
  co_return std::move(*answer);
}

}  // namespace

std::optional<ble::Uuid> command_notify_characteristic() {
  return ble::Uuid::parse(protocol::kCommandNotifyUuid);
}

awaitable<std::expected<std::optional<bool>, QuorvelleError>> wait_for_usb_mode_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await answer_or(
      read_until_accepted<std::optional<bool>>(stream, expected, usb_mode_rule),
      "USB_MODE_NO_RESPONSE");
}

awaitable<std::expected<std::uint8_t, QuorvelleError>> wait_for_battery_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await answer_or(read_until_accepted<std::uint8_t>(stream, expected, battery_rule),
                               "battery_no_response");
}

awaitable<std::expected<StorageReply, QuorvelleError>> wait_for_storage_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await answer_or(read_until_accepted<StorageReply>(stream, expected, storage_rule),
                               "storage_no_response");
}

awaitable<std::expected<DeviceRecordingState, QuorvelleError>> wait_for_state_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await answer_or(
      read_until_accepted<DeviceRecordingState>(stream, expected, state_rule), "state_no_response");
}

awaitable<DeleteOutcome> wait_for_delete_reply(ble::NotificationStream& stream,
                                               std::optional<ble::Uuid> expected) {
  // Here an empty optional means the stream ended, while a refusal by the device is an accepted
  // answer that holds an error.
  auto answer = co_await read_until_accepted<DeleteOutcome>(stream, expected, delete_rule);
  if (!answer) co_return DeleteOutcome{std::unexpect, "notification stream closed"};
  co_return std::move(*answer);
}

awaitable<std::expected<std::optional<bool>, QuorvelleError>> await_usb_mode_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await within(kUsbModeReplyDeadline, wait_for_usb_mode_reply(stream, expected),
                            "USB_MODE_TIMEOUT");
}

awaitable<std::expected<std::uint8_t, QuorvelleError>> await_battery_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await within(kBatteryReplyDeadline, wait_for_battery_reply(stream, expected),
                            "BATTERY_TIMEOUT");
}

awaitable<std::expected<StorageReply, QuorvelleError>> await_storage_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await within(kStorageReplyDeadline, wait_for_storage_reply(stream, expected),
                            "STORAGE_TIMEOUT");
}

awaitable<std::expected<DeviceRecordingState, QuorvelleError>> await_state_reply(
    ble::NotificationStream& stream, std::optional<ble::Uuid> expected) {
  co_return co_await within(kStateReplyDeadline, wait_for_state_reply(stream, expected),
                            "STATE_TIMEOUT");
}

awaitable<DeleteOutcome> await_delete_reply(ble::NotificationStream& stream,
                                            std::optional<ble::Uuid> expected) {
  // Spelled out because within() builds a QuorvelleError, whereas a delete fails with a string.
  // The three failures stay distinguishable: refused, stream closed, or no answer in 30 seconds.
  auto answer =
      co_await runtime::timeout(kDeleteReplyDeadline, wait_for_delete_reply(stream, expected));
  if (!answer) co_return DeleteOutcome{std::unexpect, "delete ack timeout"};
  co_return std::move(*answer);
}

}  // namespace tavio::quorvelle
