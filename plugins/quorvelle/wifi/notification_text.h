#pragma once
// How the Wi-Fi set-up sorts the recorder's notifications: a device text from the command-notify
// characteristic, the mark of an audio-notify notification (never read as text, whatever its
// bytes), or nothing.

#include <string>
#include <variant>

#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::wifi {

struct AudioNotification {
  friend bool operator==(AudioNotification, AudioNotification) = default;
};
using WifiNotificationText = std::variant<std::monostate, std::string, AudioNotification>;

WifiNotificationText wifi_notification_text(const ble::Uuid& command_notify,
                                            const ble::Uuid& audio_notify,
                                            const ble::GattNotification& notification);

}  // namespace tavio::quorvelle::wifi
