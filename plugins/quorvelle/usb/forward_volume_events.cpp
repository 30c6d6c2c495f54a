#include "plugins/quorvelle/usb/forward_volume_events.h"

#include <nlohmann/json.hpp>

namespace tavio::quorvelle {

boost::asio::awaitable<void> forward_usb_volume_events(VolumeWatcher watcher,
                                                       std::shared_ptr<UsbVolumeManager> manager,
                                                       UiEmit emit) {
  for (;;) {
    auto event = co_await watcher.events().recv();
    if (!event) co_return;
    auto path = event->mount_path.string();
    auto& channel = manager->channel();
    switch (event->kind) {
      case UsbVolumeEvent::Kind::Mounted:
        channel.publish(true, path);
        emit(kUsbVolumeMountedEvent, {{"mountPath", path}});
        break;
      case UsbVolumeEvent::Kind::Unmounted:
        channel.publish(false, std::nullopt);
        emit(kUsbVolumeUnmountedEvent, {{"mountPath", path}});
        break;
      case UsbVolumeEvent::Kind::AccessDenied: {
        channel.record_access_denied({path, event->drive_type, event->os_error});
        nlohmann::json payload{{"mountPath", path}, {"osError", nullptr}, {"driveType", nullptr}};
        if (event->os_error) payload["osError"] = *event->os_error;
        if (event->drive_type) payload["driveType"] = *event->drive_type;
        emit(kUsbAccessDeniedEvent, std::move(payload));
        break;
      }
    }
  }
}

}  // namespace tavio::quorvelle
