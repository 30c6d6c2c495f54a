#pragma once
// What every part of the Bluetooth LE transport shares: results carrying the plugin's error, the
// notification record, the end-of-link marker and the log targets.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string_view>

#include "platform/ble/central.h"
#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle::ble {

namespace pble = platform::ble;

template <typename T>
using Result = std::expected<T, QuorvelleError>;
template <typename T>
using AsyncResult = boost::asio::awaitable<Result<T>>;

using Bytes = pble::Bytes;
using Uuid = pble::Uuid;

// One value delivered by one characteristic: `uuid`, `service_uuid`, `value`.
using GattNotification = pble::Notification;

// Nil UUIDs and an empty value: no characteristic produces it, so it stands for the end of the
// link on a notification stream.
GattNotification end_of_link_marker();
bool is_end_of_link(const GattNotification& notification);

// Lines that trace the link's verification step by step.
inline constexpr std::string_view kVerifyTarget = "ble_verify";
// The link over the per-link GATT platform.
inline constexpr std::string_view kLinkTarget = "quorvelle::transport::ble::winrt_transport";
// The central's link, discovery and the radio.
inline constexpr std::string_view kBleTarget = "quorvelle::transport::ble";

}  // namespace tavio::quorvelle::ble
