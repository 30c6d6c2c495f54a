#pragma once
// The central's link to the recorder: one write bounded by 5 s (a write still pending then is
// BleWriteTimeout), and the background disconnect bounded by 5 s whose outcome is only logged.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::ble {

// Write type 0: with response; 1: without.
AsyncResult<void> write_command(std::shared_ptr<pble::Peripheral> peripheral,
                                pble::CharacteristicInfo write_char, Bytes payload,
                                std::uint8_t write_type);
boost::asio::awaitable<void> cleanup_disconnect_detached(
    std::shared_ptr<pble::Peripheral> peripheral);

}  // namespace tavio::quorvelle::ble
