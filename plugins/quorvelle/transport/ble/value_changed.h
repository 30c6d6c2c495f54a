#pragma once
// The value-changed handlers of the link over the per-link GATT platform: each notified value
// becomes a GattNotification on the link's event channel. The handler runs on the platform's
// threads and never waits: the channel holds the value for every stream still to read it (up to
// its memory bound), and a value nobody listens for is dropped.

#include <string_view>

#include "plugins/quorvelle/transport/ble/notification_stream.h"

namespace tavio::quorvelle::ble {

// Registers the handler for the characteristic whose UUID text is given; the registration
// token, or Internal("BAD_NOTIFY_UUID") / a "WINRT_ERROR: " connection error.
Result<pble::RegistrationToken> register_value_changed_handler(
    pble::GattCharacteristic& characteristic, EventSender events, std::string_view uuid_text);

}  // namespace tavio::quorvelle::ble
