/*
 * Turns an opened device into the service and characteristics that the transport talks to.
 * discover_services supplies the service list, and resolve_characteristics picks one service from
 * it and looks up three characteristics there, one after another. Every platform query passes the
 * same checks in the same order: the call itself, reading its status, the status value, and only
 * then the payload. Failures travel back as error values, whose text tells which query and which
 * mode failed.
 */
#include "plugins/quorvelle/transport/ble/gatt_resolution.h"

#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/winrt_call.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

// Applies to each query separately, so waits add up. In discover_services a cached query that
// times out, a slow uncached one with an empty list and its repeat can take up to 45 s together.
constexpr auto kQueryDeadline = 15s;

std::string_view mode_name(pble::CacheMode mode) {
  return mode == pble::CacheMode::cached ? "Cached" : "Uncached";
}

// The status read, in its debug form: Ok(GattCommunicationStatus(n)).
std::string status_debug(pble::GattStatus status) { return "Ok(" + status_text(status) + ")"; }

// One services query under its deadline; the mode names the label and the status error.
AsyncResult<pble::GattDeviceServicesResult> query_services(pble::BleDevice& device,
                                                           pble::CacheMode mode) {
  const bool cached = mode == pble::CacheMode::cached;
  auto started = device.gatt_services(mode);
  auto result = co_await with_winrt_deadline(
      cached ? "GetGattServicesAsync(Cached)" : "GetGattServicesAsync(Uncached)", kQueryDeadline,
      std::move(started));
  if (!result) co_return std::unexpected(std::move(result.error()));
  // Reading the status can fail by itself, so it is checked before the status is compared with
  // success.
  if (!result->status) co_return std::unexpected(winrt_error(result->status.error()));
  if (*result->status != pble::GattStatus::success) {
    // The two modes use different prefixes, so the final error shows whether the cache or the
    // device gave the bad status, for example "WINRT_GATT_SERVICES_FAILED_UNCACHED:
    // Ok(GattCommunicationStatus(n))".
    const std::string failed =
        cached ? "WINRT_GATT_SERVICES_FAILED: " : "WINRT_GATT_SERVICES_FAILED_UNCACHED: ";
    co_return std::unexpected(QuorvelleError::connection(failed + status_debug(*result->status)));
  }
  if (cached) {
    TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_gatt_services_cached_ok");
  } else {
    TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_gatt_services_uncached_ok");
  }
  co_return std::move(*result);
}

// The list has its own error, separate from the status. It is moved out of the result, so a caller
// must not read the list there again.
Result<ServiceList> services_of(pble::GattDeviceServicesResult& result) {
  if (!result.services) return std::unexpected(winrt_error(result.services.error()));
  return std::move(*result.services);
}

// The text is used in messages only, so an unreadable UUID becomes a placeholder and not an error.
std::string service_text_of(const pble::GattDeviceService& service) {
  const auto uuid = service.uuid();
  return uuid ? uuid->to_string() : std::string("<unknown>");
}

}  // namespace

AsyncResult<pble::GattDeviceServicesResult> get_gatt_services_uncached(pble::BleDevice& device) {
  co_return co_await query_services(device, pble::CacheMode::uncached);
}

AsyncResult<ServiceList> discover_services(pble::BleDevice& device) {
  auto result = co_await query_services(device, pble::CacheMode::cached);
  if (!result) {
    TAVIO_WARN(kLinkTarget, "[BLE][WinRT] cached GATT services failed: {}; trying uncached",
               result.error().display());
    // The uncached answer replaces the failed one, and both cases continue through the same checks
    // below.
    result = co_await get_gatt_services_uncached(device);
    if (!result) co_return std::unexpected(std::move(result.error()));
  }
  auto services = services_of(*result);
  // An unreadable list is returned as an error at once; only a failed query or an empty list leads
  // to another attempt.
  if (!services) co_return std::unexpected(std::move(services.error()));
  if (!services->empty()) co_return std::move(*services);

  TAVIO_WARN(kLinkTarget, "[BLE][WinRT] cached GATT services empty; trying uncached");
  auto again = co_await get_gatt_services_uncached(device);
  if (!again) co_return std::unexpected(std::move(again.error()));
  // A list that is still empty is returned as a success. resolve_characteristics then reports it
  // as QUORVELLE_SERVICE_NOT_FOUND.
  co_return services_of(*again);
}

// The service text and the label serve only the messages; the UUID and the mode decide what is
// queried. Both texts are views that are read after the wait, so the caller's strings must outlive
// the coroutine.
AsyncResult<pble::GattCharacteristicsResult> get_characteristics_for_uuid(
    pble::GattDeviceService& service, std::string_view service_text, std::string_view label,
    Uuid uuid, pble::CacheMode mode) {
  const std::string call_label =
      "GetCharacteristicsForUuidAsync(" + std::string(mode_name(mode)) + ")";
  auto started = service.characteristics_for_uuid(uuid, mode);
  auto result = co_await with_winrt_deadline(call_label, kQueryDeadline, std::move(started));
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (!result->status) co_return std::unexpected(winrt_error(result->status.error()));
  if (*result->status != pble::GattStatus::success) {
    co_return std::unexpected(QuorvelleError::connection(
        "WINRT_CHARACTERISTIC_FAILED: mode=" + std::string(mode_name(mode)) +
        " service=" + std::string(service_text) + " label=" + std::string(label) +
        " status=" + status_debug(*result->status)));
  }
  const std::string lower = mode == pble::CacheMode::cached ? "cached" : "uncached";
  TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] characteristic_{}_ok: service_uuid={} label={}", lower,
              service_text, label);
  co_return std::move(*result);
}

// Falls back to the device only when the cached query fails. A cached answer that succeeds with no
// characteristics is taken as final and goes to the required check below.
AsyncResult<CharacteristicPtr> get_characteristic_cached(const CharacteristicRequest& request) {
  auto result = co_await get_characteristics_for_uuid(
      *request.service, request.service_text, request.label, request.uuid, pble::CacheMode::cached);
  if (!result) {
    TAVIO_WARN(kVerifyTarget,
               "[BLE][WinRT] characteristic_cached_failed: service={} label={} err={}; falling "
               "back to Uncached",
               request.service_text, request.label, result.error().display());
    result =
        co_await get_characteristics_for_uuid(*request.service, request.service_text, request.label,
                                              request.uuid, pble::CacheMode::uncached);
    if (!result) co_return std::unexpected(std::move(result.error()));
  }
  if (!result->characteristics) {
    co_return std::unexpected(winrt_error(result->characteristics.error()));
  }
  if (!result->characteristics->empty()) co_return result->characteristics->front();
  if (request.required) {
    // The label makes the error specific, for example "WRITE_CHARACTERISTIC_NOT_FOUND".
    co_return std::unexpected(
        QuorvelleError::connection(request.label + "_CHARACTERISTIC_NOT_FOUND"));
  }
  // A null pointer inside a success means an optional characteristic is missing, so callers must
  // test the pointer as well as the result.
  co_return CharacteristicPtr{};
}

AsyncResult<ResolvedCharacteristics> resolve_characteristics(const ServiceList& services) {
  // All four UUIDs are parsed before any query is sent, so a malformed constant shows up as an
  // internal error and not as a connection problem.
  const auto service_uuid = Uuid::parse(protocol::kServiceUuid);
  if (!service_uuid) co_return std::unexpected(QuorvelleError::internal("BAD_SERVICE_UUID"));
  const auto write_uuid = Uuid::parse(protocol::kWriteUuid);
  if (!write_uuid) co_return std::unexpected(QuorvelleError::internal("BAD_WRITE_UUID"));
  const auto cmd_uuid = Uuid::parse(protocol::kCommandNotifyUuid);
  if (!cmd_uuid) co_return std::unexpected(QuorvelleError::internal("BAD_CMD_UUID"));
  const auto audio_uuid = Uuid::parse(protocol::kAudioNotifyUuid);
  if (!audio_uuid) co_return std::unexpected(QuorvelleError::internal("BAD_AUDIO_UUID"));

  ResolvedCharacteristics out;
  for (const auto& service : services) {
    const auto uuid = service->uuid();
    // A service whose UUID cannot be read is skipped, and the first match wins if the device lists
    // the service twice.
    if (uuid && *uuid == *service_uuid) {
      out.service = service;
      break;
    }
  }
  if (!out.service) {
    co_return std::unexpected(QuorvelleError::connection("QUORVELLE_SERVICE_NOT_FOUND"));
  }
  CharacteristicRequest request{out.service, service_text_of(*out.service), "WRITE", *write_uuid,
                                true};
  auto write = co_await get_characteristic_cached(request);
  if (!write) co_return std::unexpected(std::move(write.error()));
  // The same request is reused for the next lookup. Label and UUID must change together, or an
  // error would name the wrong characteristic.
  request.label = "CMD_NOTIFY";
  request.uuid = *cmd_uuid;
  auto cmd = co_await get_characteristic_cached(request);
  if (!cmd) co_return std::unexpected(std::move(cmd.error()));
  request.label = "AUDIO_NOTIFY";
  request.uuid = *audio_uuid;
  // Set only for this last lookup, after the two mandatory ones. It excuses a missing
  // characteristic, not a failed query: if both modes fail, the whole resolution still fails.
  request.required = false;
  auto audio = co_await get_characteristic_cached(request);
  if (!audio) co_return std::unexpected(std::move(audio.error()));
  out.write = std::move(*write);
  out.cmd_notify = std::move(*cmd);
  out.audio_notify = std::move(*audio);
  co_return out;
}

}  // namespace tavio::quorvelle::ble
