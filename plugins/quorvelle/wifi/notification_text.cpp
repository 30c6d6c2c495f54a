#include "plugins/quorvelle/wifi/notification_text.h"

#include "plugins/quorvelle/protocol/text_protocol.h"

namespace tavio::quorvelle::wifi {

WifiNotificationText wifi_notification_text(const ble::Uuid& command_notify,
                                            const ble::Uuid& audio_notify,
                                            const ble::GattNotification& notification) {
  if (notification.uuid == command_notify) {
    if (auto text = protocol::decode_device_text(notification.value)) return std::move(*text);
    return std::monostate{};
  }
  if (notification.uuid == audio_notify) return AudioNotification{};
  return std::monostate{};
}

}  // namespace tavio::quorvelle::wifi
