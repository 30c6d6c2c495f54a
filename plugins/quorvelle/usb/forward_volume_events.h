#pragma once
// Turns each event that leaves the volume watcher into the channel's state and a UI event:
// "quorvelle:usb_volume_mounted" / "quorvelle:usb_volume_unmounted" with {"mountPath"}, and
// "quorvelle:usb_access_denied" with {"mountPath", "osError", "driveType"}. Ends with the
// watcher's stream.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "plugins/quorvelle/usb/volume_channel.h"
#include "plugins/quorvelle/usb/volume_watcher.h"

namespace tavio::quorvelle {

inline constexpr std::string_view kUsbVolumeMountedEvent = "quorvelle:usb_volume_mounted";
inline constexpr std::string_view kUsbVolumeUnmountedEvent = "quorvelle:usb_volume_unmounted";
inline constexpr std::string_view kUsbAccessDeniedEvent = "quorvelle:usb_access_denied";

// A failure to emit is the emitter's to ignore.
using UiEmit = std::function<void(std::string_view event, nlohmann::json payload)>;

boost::asio::awaitable<void> forward_usb_volume_events(VolumeWatcher watcher,
                                                       std::shared_ptr<UsbVolumeManager> manager,
                                                       UiEmit emit);

}  // namespace tavio::quorvelle
