#pragma once
// The recorder's recording controls as the UI calls them: start (with the UI's session id or a
// fresh one), pause and resume. Each waits for the device manager as long as it takes.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>

#include "plugins/quorvelle/dto/command_records.h"
#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle {

class DeviceManagerHandle;

// "args" missing, null or without a sessionId: a new random session id.
boost::asio::awaitable<std::expected<void, QuorvelleError>> start_recording(
    const DeviceManagerHandle& manager, std::optional<StartRecordingArgs> args);
// Both succeed without a recorder too: the device state still shows the recording paused or
// running again.
boost::asio::awaitable<std::expected<void, QuorvelleError>> pause_recording(
    const DeviceManagerHandle& manager);
boost::asio::awaitable<std::expected<void, QuorvelleError>> resume_recording(
    const DeviceManagerHandle& manager);

}  // namespace tavio::quorvelle
