#pragma once
// What the bulk download asks of the device manager, behind one accessor: absent when the
// program has no device manager (every device-manager step is then skipped). The program's
// accessor looks the device plugin's handle up on each call; tests hand in a fake.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugins/quorvelle/actor/device_state.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "runtime/clock.h"
#include "shell/app_handle.h"

namespace tavio::quorvelle {
class SyncManager;
}

namespace tavio::app::quorvelle {

using tavio::quorvelle::DeviceRecordingState;
using tavio::quorvelle::ble::LinkMode;

class DeviceManagerAccess {
 public:
  virtual ~DeviceManagerAccess() = default;
  // The recorder's recording state: the published one, or what the recorder itself reported
  // when it says it records or is paused (a stop it never confirmed, a recording of its own).
  virtual DeviceRecordingState recording_state() const = 0;
  // True while a Wi-Fi set-up or link holds the recorder (it answers file requests over its
  // hotspot, not over Bluetooth LE).
  virtual bool wifi_held() const { return false; }
  // Completes once no Wi-Fi hold is left or `limit` has passed.
  virtual boost::asio::awaitable<void> wifi_released(runtime::Duration limit) const {
    (void)limit;
    co_return;
  }
  // The connected recorder's serial in the published device state; none while not known.
  virtual std::optional<std::string> device_serial() const { return std::nullopt; }
  // Failure: the device error's display text.
  virtual boost::asio::awaitable<std::expected<void, std::string>> request_link_mode(
      LinkMode mode) = 0;
  // No reply; a closed device manager is ignored.
  virtual boost::asio::awaitable<void> request_for_bulk_download(bool active) = 0;
  // The manager of the live Bluetooth LE link for downloads, none when it has no link; it waits
  // for a Wi-Fi set-up that holds the recorder and is refused while the recorder records or is
  // still held. Failure: the error's code ("DEVICE_MANAGER_ACTOR_CLOSED", ...).
  virtual boost::asio::awaitable<
      std::expected<std::shared_ptr<tavio::quorvelle::SyncManager>, std::string>>
  request_sync_manager() = 0;
};

// Null when there is no device manager.
using DeviceManagerAccessor = std::function<std::shared_ptr<DeviceManagerAccess>()>;

// The connected recorder's serial as its device state shows it, the one the online session keeps
// the recorder's live recordings under; none without a device manager or a known serial.
std::optional<std::string> connected_recorder_serial(const DeviceManagerAccessor& device_manager);

// The device plugin's handle as managed state of `app`.
DeviceManagerAccessor app_device_manager(shell::AppHandle app);

}  // namespace tavio::app::quorvelle
