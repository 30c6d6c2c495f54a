/*
 * Reports a lost link to the event channel and takes a link's platform objects apart.
 * winrt_dispose puts a time limit around winrt_dispose_cleanup, which detaches the handlers,
 * switches notifications off and then closes the objects. Errors along the way are logged or
 * dropped, so one failed step does not stop those after it.
 */
#include "plugins/quorvelle/transport/ble/link_teardown.h"

#include <fmt/format.h>

#include <chrono>

#include "plugins/quorvelle/transport/ble/winrt_call.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

// Bounds the whole cleanup, whereas the deadline below applies to one descriptor write; the writes
// of both characteristics share this time.
constexpr auto kTeardownBound = 5s;
constexpr auto kUnsubscribeDeadline = 5s;

void on_connection_status_changed(EventSender& events,
                                  const pble::PlatformResult<pble::ConnectionStatus>& status) {
  // A status that cannot be read says nothing about the link, so it does not end the stream.
  if (!status) return;
  TAVIO_INFO(kVerifyTarget, "[BLE][WinRT] device_connection_status_changed: {}",
             connection_status_text(*status));
  if (*status == pble::ConnectionStatus::disconnected) (void)events.send(end_of_link_marker());
}

}  // namespace

Result<pble::RegistrationToken> register_connection_status_handler(pble::BleDevice& device,
                                                                   EventSender events) {
  // The handler shares ownership of the sender, which therefore lives as long as the handler does.
  // The pointer also lets the lambda, whose call operator is const, pass on a mutable sender.
  auto held = std::make_shared<EventSender>(std::move(events));
  auto token = device.add_connection_status_changed(
      [held](const pble::PlatformResult<pble::ConnectionStatus>& status) {
        on_connection_status_changed(*held, status);
      });
  if (!token) return std::unexpected(winrt_error(token.error()));
  return *token;
}

AsyncResult<void> winrt_unsubscribe(pble::GattCharacteristic& characteristic,
                                    std::string_view label) {
  auto started = characteristic.write_cccd(pble::CccdValue::none);
  if (!started) co_return std::unexpected(winrt_error(started.error()));
  auto status = co_await with_winrt_deadline(label, kUnsubscribeDeadline, std::move(started));
  if (!status) {
    co_return std::unexpected(QuorvelleError::connection(
        std::string(label) + "_UNSUBSCRIBE_FAILED: " + status.error().display()));
  }
  // The write can complete and still carry a bad status, so both outcomes are checked and reported
  // under the same prefix.
  if (*status != pble::GattStatus::success) {
    co_return std::unexpected(QuorvelleError::connection(
        std::string(label) + "_UNSUBSCRIBE_FAILED: " + status_text(*status)));
  }
  co_return Result<void>{};
}

void remove_event_handlers(WinrtTransport& record) {
  if (auto token = record.status_changed_token.take()) {
    (void)record.device->remove_connection_status_changed(*token);
  }
  if (auto token = record.cmd_notify_token.take()) {
    (void)record.cmd_notify_char->remove_value_changed(*token);
  }
  // The audio characteristic is optional, so its pointer is tested along with the token.
  if (auto token = record.audio_notify_token.take(); token && record.audio_notify_char) {
    (void)record.audio_notify_char->remove_value_changed(*token);
  }
}

boost::asio::awaitable<void> winrt_dispose_cleanup(WinrtTransport& record) {
  // Comes first, so that a disconnect during the closing steps below no longer sends an
  // end-of-link marker through the status handler.
  remove_event_handlers(record);
  auto command = co_await winrt_unsubscribe(*record.cmd_notify_char, "CMD_NOTIFY");
  if (!command) {
    TAVIO_DEBUG(kLinkTarget, "[BLE][WinRT] cmd notify unsubscribe failed (non-fatal): {}",
                command.error().display());
  }
  if (record.audio_notify_char) {
    auto audio = co_await winrt_unsubscribe(*record.audio_notify_char, "AUDIO_NOTIFY");
    (void)audio;
  }
  // Services are closed before the session, and the device last.
  for (const auto& service : record.services) (void)service->close();
  if (record.session) {
    (void)record.session->set_maintain_connection(false);
    (void)record.session->close();
  }
  (void)record.device->close();
}

// Holds the record by value because the cleanup works on a plain reference across its waits.
boost::asio::awaitable<void> winrt_dispose(std::shared_ptr<WinrtTransport> record) {
  const runtime::TimePoint start = runtime::now();
  auto finished = co_await runtime::timeout(kTeardownBound, winrt_dispose_cleanup(*record));
  if (finished) {
    TAVIO_INFO(kVerifyTarget, "[BLE][WinRT] winrt_dispose_complete: elapsed_ms={}",
               elapsed_ms(start));
  } else {
    TAVIO_WARN(kVerifyTarget, "[BLE][WinRT] winrt_dispose_timeout after {}s; cleanup abandoned",
               std::chrono::duration_cast<std::chrono::seconds>(kTeardownBound).count());
  }
}

// Doubled braces print as single ones: 7500, 0 and 5000000 give "Some(ConnectionParameters {
// interval_us: 7500, latency: 0, supervision_timeout_us: 5000000 })".
std::string format_connection_parameters(const std::optional<pble::ConnectionParameters>& p) {
  if (!p) return "None";
  return fmt::format(
      "Some(ConnectionParameters {{ interval_us: {}, latency: {}, supervision_timeout_us: {} }})",
      p->interval_us, p->latency, p->supervision_timeout_us);
}

}  // namespace tavio::quorvelle::ble
