#include "plugins/quorvelle/transport/ble/winrt_call.h"

#include <fmt/format.h>

#include <cctype>

namespace tavio::quorvelle::ble {

QuorvelleError winrt_error(const pble::PlatformError& error) {
  return QuorvelleError::connection("WINRT_ERROR: " + error.text());
}

std::string winrt_timeout_code(std::string_view label) {
  if (label.find("GetGattServices") != std::string_view::npos ||
      label.find("GetCharacteristics") != std::string_view::npos) {
    return "BLE_DISCOVER_SERVICES_TIMEOUT";
  }
  if (label.find("FromBluetoothAddress") != std::string_view::npos) return "BLE_CONNECT_TIMEOUT";
  std::string out = "WINRT_";
  // One "_" per character, not per byte: a multi-byte UTF-8 character counts once.
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    if (c < 0x80) {
      out.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
    } else if ((c & 0xC0) != 0x80) {
      out.push_back('_');
    }
  }
  return out + "_TIMEOUT";
}

std::string status_text(pble::GattStatus status) {
  return fmt::format("GattCommunicationStatus({})", static_cast<unsigned>(status));
}

std::string write_option_text(pble::WriteOption option) {
  return fmt::format("GattWriteOption({})", static_cast<unsigned>(option));
}

std::string cccd_text(pble::CccdValue value) {
  return fmt::format("GattClientCharacteristicConfigurationDescriptorValue({})",
                     static_cast<unsigned>(value));
}

std::string connection_status_text(pble::ConnectionStatus status) {
  return fmt::format("BluetoothConnectionStatus({})", static_cast<unsigned>(status));
}

std::int64_t elapsed_ms(runtime::TimePoint since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(runtime::now() - since).count();
}

namespace detail {

void log_winrt_timeout(std::string_view label, runtime::Duration deadline,
                       runtime::TimePoint started) {
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count();
  TAVIO_WARN(kVerifyTarget, "[BLE][WinRT] winrt_timeout: label={} timeout_ms={} elapsed_ms={}",
             label, limit_ms, elapsed_ms(started));
}

}  // namespace detail

AsyncResult<void> winrt_write(std::string_view label, pble::GattCharacteristic& characteristic,
                              Bytes payload, std::uint8_t option, runtime::Duration deadline) {
  const runtime::TimePoint start = runtime::now();
  const auto write_option = static_cast<pble::WriteOption>(option);
  const std::size_t length = payload.size();
  auto started = characteristic.write_value(std::move(payload), write_option);
  auto status = co_await with_winrt_deadline(label, deadline, std::move(started));
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (*status != pble::GattStatus::success) {
    TAVIO_WARN(kVerifyTarget,
               "[BLE][WinRT] winrt_write_failed: label={} option={} len={} elapsed_ms={} status={}",
               label, write_option_text(write_option), length, elapsed_ms(start),
               status_text(*status));
    co_return std::unexpected(
        QuorvelleError::connection("WINRT_WRITE_FAILED: " + status_text(*status)));
  }
  TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_write_ok: label={} option={} len={} elapsed_ms={}",
              label, write_option_text(write_option), length, elapsed_ms(start));
  co_return Result<void>{};
}

}  // namespace tavio::quorvelle::ble
