#pragma once
// How the link over the per-link GATT platform awaits every platform operation: a label, a
// deadline, one log line and one error when the deadline passes, and a platform failure turned
// into the plugin's error. Also the write of bytes to a characteristic, and the printed forms
// of the platform's enumerations (the type name with the number in parentheses).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "base/log.h"
#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ble {

// "WINRT_ERROR: " and the platform error's text.
QuorvelleError winrt_error(const pble::PlatformError& error);
// The text an expired deadline's error carries for `label`.
std::string winrt_timeout_code(std::string_view label);

std::string status_text(pble::GattStatus status);         // GattCommunicationStatus(n)
std::string write_option_text(pble::WriteOption option);  // GattWriteOption(n)
std::string cccd_text(pble::CccdValue value);             // GattClientCharacteristic...Value(n)
std::string connection_status_text(pble::ConnectionStatus status);  // BluetoothConnectionStatus(n)

std::int64_t elapsed_ms(runtime::TimePoint since);

namespace detail {
void log_winrt_timeout(std::string_view label, runtime::Duration deadline,
                       runtime::TimePoint started);
}

// Awaits a started platform operation under `deadline`. A refused call fails at once without a
// log line; an expired deadline logs the winrt_timeout line and abandons the operation. Labels
// are fixed texts or the caller's own strings: they must outlive the await.
template <typename T>
AsyncResult<T> with_winrt_deadline(std::string_view label, runtime::Duration deadline,
                                   pble::Started<T> started) {
  if (!started) co_return std::unexpected(winrt_error(started.error()));
  const runtime::TimePoint start = runtime::now();
  auto outcome = co_await runtime::timeout(deadline, std::move(*started));
  if (!outcome) {
    detail::log_winrt_timeout(label, deadline, start);
    co_return std::unexpected(QuorvelleError::connection(winrt_timeout_code(label)));
  }
  if (!*outcome) co_return std::unexpected(winrt_error(outcome->error()));
  co_return std::move(**outcome);
}

// Writes `payload` to the characteristic's value with the option given as its number.
AsyncResult<void> winrt_write(std::string_view label, pble::GattCharacteristic& characteristic,
                              Bytes payload, std::uint8_t option, runtime::Duration deadline);

}  // namespace tavio::quorvelle::ble
