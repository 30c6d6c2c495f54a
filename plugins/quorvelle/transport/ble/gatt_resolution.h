#pragma once
// Finding the recorder on an opened device: its GATT services (the platform's cache first, the
// device itself when the cached answer is unusable or empty), then the recorder service and its
// write, command-notify and optional audio-notify characteristics (each cached first, uncached
// only after a failed cached query). Every query runs under a 15 s deadline.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::ble {

using ServiceList = std::vector<std::shared_ptr<pble::GattDeviceService>>;
using CharacteristicPtr = std::shared_ptr<pble::GattCharacteristic>;

AsyncResult<ServiceList> discover_services(pble::BleDevice& device);
AsyncResult<pble::GattDeviceServicesResult> get_gatt_services_uncached(pble::BleDevice& device);

struct ResolvedCharacteristics {
  std::shared_ptr<pble::GattDeviceService> service;
  CharacteristicPtr write;
  CharacteristicPtr cmd_notify;
  CharacteristicPtr audio_notify;  // absent when the recorder has none
};
AsyncResult<ResolvedCharacteristics> resolve_characteristics(const ServiceList& services);

struct CharacteristicRequest {
  std::shared_ptr<pble::GattDeviceService> service;
  std::string service_text;  // lower-case hyphenated, or "<unknown>"
  std::string label;
  Uuid uuid;
  bool required = true;
};
// The first characteristic found, nothing when it is missing and not required.
AsyncResult<CharacteristicPtr> get_characteristic_cached(const CharacteristicRequest& request);
AsyncResult<pble::GattCharacteristicsResult> get_characteristics_for_uuid(
    pble::GattDeviceService& service, std::string_view service_text, std::string_view label,
    Uuid uuid, pble::CacheMode mode);

}  // namespace tavio::quorvelle::ble
