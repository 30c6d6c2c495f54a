#pragma once
// The end of a link over the per-link GATT platform: the connection-status handler that turns
// "disconnected" into the end-of-link marker, the background teardown (event registrations
// removed, notifications switched off, platform objects closed in order, 5 s for all of it), and
// the printed form of the link's connection parameters.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "plugins/quorvelle/transport/ble/notification_stream.h"

namespace tavio::quorvelle::ble {

class WinrtTransport;

Result<pble::RegistrationToken> register_connection_status_handler(pble::BleDevice& device,
                                                                   EventSender events);
// The ordered teardown bounded by 5 s; logs its outcome, never fails.
boost::asio::awaitable<void> winrt_dispose(std::shared_ptr<WinrtTransport> record);
boost::asio::awaitable<void> winrt_dispose_cleanup(WinrtTransport& record);
void remove_event_handlers(WinrtTransport& record);
// The descriptor written None under 5 s; "<label>_UNSUBSCRIBE_FAILED: …" on failure.
AsyncResult<void> winrt_unsubscribe(pble::GattCharacteristic& characteristic,
                                    std::string_view label);

// ConnectionParameters { interval_us: …, latency: …, supervision_timeout_us: … }, wrapped as
// Some(...), or None.
std::string format_connection_parameters(const std::optional<pble::ConnectionParameters>& p);

}  // namespace tavio::quorvelle::ble
