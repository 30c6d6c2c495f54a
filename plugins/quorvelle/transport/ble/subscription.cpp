/*
 * Enables notifications or indications by writing a characteristic's client configuration
 * descriptor. subscribe_with_retry picks the value from the declared properties, writes it under a
 * deadline and repeats the write once for the errors that classify_subscribe_error accepts. After
 * a successful write, read_back compares the stored value with the written one and only logs what
 * it finds.
 */
#include "plugins/quorvelle/transport/ble/subscription.h"

#include <chrono>

#include "plugins/quorvelle/transport/ble/winrt_call.h"
#include "runtime/time.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

// Applies to each descriptor operation separately, so a retried write gets a full 5 s again.
constexpr auto kDescriptorDeadline = 5s;
constexpr auto kRetryPause = 300ms;

// Every branch succeeds: the subscription is done once its write succeeded.
boost::asio::awaitable<void> read_back(pble::GattCharacteristic& characteristic,
                                       std::string_view label, pble::CccdValue written) {
  // A read can fail at four points: when it is started, while it is awaited, in the reported
  // status and in the reported value. Each has its own log line, and the value is compared only
  // after all four have passed.
  auto started = characteristic.read_cccd();
  if (!started) {
    TAVIO_WARN(kVerifyTarget, "[BLE][WinRT] winrt_cccd_read_call_failed: label={} err={}", label,
               started.error().text());
    co_return;
  }
  auto read = co_await with_winrt_deadline("ReadClientCharacteristicConfigurationDescriptorAsync",
                                           kDescriptorDeadline, std::move(started));
  if (!read) {
    TAVIO_WARN(kVerifyTarget, "[BLE][WinRT] winrt_cccd_read_failed: label={} err={}", label,
               read.error().display());
    co_return;
  }
  if (!read->status) {
    TAVIO_WARN(kVerifyTarget, "[BLE][WinRT] winrt_cccd_read_status_err: label={} err={}", label,
               read->status.error().text());
    co_return;
  }
  if (!read->value) {
    TAVIO_WARN(kVerifyTarget, "[BLE][WinRT] winrt_cccd_read_value_err: label={} err={}", label,
               read->value.error().text());
    co_return;
  }
  // A status other than success is reported as a mismatch too, even when the value equals the
  // written one.
  if (*read->status != pble::GattStatus::success || *read->value != written) {
    TAVIO_ERROR(kVerifyTarget,
                "[BLE][WinRT] winrt_cccd_readback_mismatch: label={} expected={} got={} status={}",
                label, cccd_text(written), cccd_text(*read->value), status_text(*read->status));
  } else {
    TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_cccd_readback_ok: label={} value={}", label,
                cccd_text(written));
  }
}

}  // namespace

Result<pble::CccdValue> cccd_value_for(const pble::GattCharacteristic& characteristic) {
  const auto properties = characteristic.properties();
  if (!properties) return std::unexpected(winrt_error(properties.error()));
  // Notify is tested first, so a characteristic that declares both properties gets notify.
  if (*properties & pble::property::kNotify) return pble::CccdValue::notify;
  if (*properties & pble::property::kIndicate) return pble::CccdValue::indicate;
  return pble::CccdValue::none;
}

AsyncResult<pble::GattStatus> write_cccd_with_deadline(pble::GattCharacteristic& characteristic,
                                                       std::string_view label,
                                                       pble::CccdValue value) {
  auto started = characteristic.write_cccd(value);
  co_return co_await with_winrt_deadline(label, kDescriptorDeadline, std::move(started));
}

// Matches on the displayed text, raised to upper case so that the hex digits compare in either
// case. The x is raised as well: 0x800704c7 becomes 0X800704C7, which is why the codes below are
// spelled with 0X.
bool classify_subscribe_error(const QuorvelleError& error) {
  std::string text = error.display();
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text.find("0X800704C7") != std::string::npos ||
         text.find("0X80650012") != std::string::npos;
}

AsyncResult<void> subscribe_with_retry(pble::GattCharacteristic& characteristic,
                                       std::string_view label) {
  const auto value = cccd_value_for(characteristic);
  if (!value) co_return std::unexpected(value.error());
  // With neither property declared there is nothing to enable, so the call is refused before any
  // write.
  if (*value == pble::CccdValue::none) {
    co_return std::unexpected(
        QuorvelleError::connection(std::string(label) + "_SUBSCRIBE_NOT_SUPPORTED"));
  }
  auto first = co_await write_cccd_with_deadline(characteristic, label, *value);
  if (first) {
    // The platform answered here, only not with success. That is final: the retry below is for
    // writes that ended in an error.
    if (*first != pble::GattStatus::success) {
      co_return std::unexpected(QuorvelleError::connection(
          std::string(label) + "_SUBSCRIBE_FAILED: " + status_text(*first)));
    }
  } else {
    if (!classify_subscribe_error(first.error())) {
      co_return std::unexpected(QuorvelleError::connection(
          std::string(label) + "_SUBSCRIBE_FAILED: " + first.error().display()));
    }
    TAVIO_WARN(kVerifyTarget,
               "[BLE][WinRT] subscribe_retry: label={} first_error={} retrying after 300ms", label,
               first.error().display());
    co_await runtime::sleep(kRetryPause);
    // There is no third attempt: a second error ends the call whether or not it is one of the
    // retryable codes.
    auto second = co_await write_cccd_with_deadline(characteristic, label, *value);
    if (!second) {
      co_return std::unexpected(QuorvelleError::connection(
          std::string(label) + "_SUBSCRIBE_FAILED_AFTER_RETRY: " + second.error().display()));
    }
    TAVIO_INFO(kVerifyTarget, "[BLE][WinRT] subscribe_retry_ok: label={} status={}", label,
               status_text(*second));
    if (*second != pble::GattStatus::success) {
      co_return std::unexpected(QuorvelleError::connection(
          std::string(label) + "_SUBSCRIBE_FAILED: " + status_text(*second)));
    }
  }
  // Returns nothing, so it cannot change the outcome, though it can prolong the call by the time
  // its read takes.
  co_await read_back(characteristic, label, *value);
  co_return Result<void>{};
}

}  // namespace tavio::quorvelle::ble
