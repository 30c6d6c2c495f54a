#pragma once
// The body of one firmware update: takes the image from the picked file, or from the cache or
// a download, hands it to the Bluetooth LE transfer, and reports each phase as OtaEvent values,
// ending with exactly one completed or failed event.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "plugins/quorvelle/actor/ota_coordinator.h"
#include "plugins/quorvelle/ota/ble_executor.h"
#include "plugins/quorvelle/ota/firmware_cache.h"

namespace tavio::shell {
class PathResolver;
}

namespace tavio::quorvelle::ota {

inline constexpr std::size_t kOtaProgressCapacity = 16;

boost::asio::awaitable<void> run_firmware_update(OtaUpdate update, FirmwareCacheSettings settings);

// What the device manager runs for each update it admits.
OtaCoordinatorBody firmware_update_body(FirmwareCacheSettings settings);
// The same with the cache in the program's local data folder (without one, only picked files
// can be used) and the environment's download limit.
OtaCoordinatorBody firmware_update_body(const shell::PathResolver& paths);

// Turns the transfer's progress into "transferring" states until the channel closes.
boost::asio::awaitable<void> forward_ota_progress(runtime::mpsc::Receiver<OtaProgress> progress,
                                                  runtime::mpsc::Sender<OtaEvent> events,
                                                  std::optional<std::string> target_version,
                                                  OtaMode mode);

}  // namespace tavio::quorvelle::ota
