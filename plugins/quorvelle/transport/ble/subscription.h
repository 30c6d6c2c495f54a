#pragma once
// Turning a characteristic's notifications on: the descriptor value chosen from its properties,
// written under 5 s, one retry 300 ms later when the platform reports one of the two codes of a
// link that moved under the request, then a read-back that is only a diagnostic.

#include <string>
#include <string_view>

#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::ble {

Result<pble::CccdValue> cccd_value_for(const pble::GattCharacteristic& characteristic);
// One descriptor write under 5 s: the status the platform reports, whatever it is.
AsyncResult<pble::GattStatus> write_cccd_with_deadline(pble::GattCharacteristic& characteristic,
                                                       std::string_view label,
                                                       pble::CccdValue value);
// True for the errors worth one retry (0x800704C7, 0x80650012 anywhere in the text).
bool classify_subscribe_error(const QuorvelleError& error);
AsyncResult<void> subscribe_with_retry(pble::GattCharacteristic& characteristic,
                                       std::string_view label);

}  // namespace tavio::quorvelle::ble
