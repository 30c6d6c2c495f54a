#include "plugins/quorvelle/actor/connection_tasks.h"

#include "base/log.h"
#include "plugins/quorvelle/actor/notification_text.h"
#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kConnectionTasksTarget = "quorvelle::actor";

bool closed(const runtime::ChannelError& error) {
  return error.is(runtime::ChannelError::Kind::closed);
}

}  // namespace

boost::asio::awaitable<void> notify_task(ble::NotificationStream notifications,
                                         ActorQueueSender sender,
                                         std::optional<ble::Uuid> cmd_notify_uuid,
                                         std::optional<ble::Uuid> audio_notify_uuid) {
  TAVIO_DEBUG(kConnectionTasksTarget, "notify_task: started");
  for (;;) {
    auto next = co_await notifications.next();
    if (!next) break;
    if (ble::is_end_of_link(*next)) {
      TAVIO_INFO(ble::kVerifyTarget, "notify_task: transport-ended notification received");
      DeviceManagerCommand ended = command::TransportEnded{};
      (void)co_await sender.send(std::move(ended));
      co_return;
    }
    if (cmd_notify_uuid && next->uuid == *cmd_notify_uuid) {
      std::string text = decode_notification_text(next->value);
      if (text.empty()) continue;
      auto offered = sender.try_send(command::TransportNotification{std::move(text)});
      if (offered) continue;
      if (closed(offered.error().error)) {
        TAVIO_WARN(kConnectionTasksTarget, "notify_task: cmd channel closed, exiting");
        break;
      }
      TAVIO_WARN(kConnectionTasksTarget, "notify_task: cmd channel full, notification dropped");
      continue;
    }
    if (audio_notify_uuid && next->uuid == *audio_notify_uuid) {
      auto offered = sender.try_send(command::AudioPacket{std::move(next->value)});
      if (offered) continue;
      if (closed(offered.error().error)) {
        TAVIO_WARN(kConnectionTasksTarget, "notify_task: cmd channel closed (audio), exiting");
        break;
      }
      // Live audio outruns a busy actor by design: losing a packet is not worth a line.
      continue;
    }
  }
  TAVIO_INFO(kConnectionTasksTarget, "notify_task: stream ended, sending TransportEnded");
  DeviceManagerCommand ended = command::TransportEnded{};
  (void)co_await sender.send(std::move(ended));
}

boost::asio::awaitable<void> adapter_events(std::string device_id,
                                            std::shared_ptr<platform::ble::Adapter> adapter,
                                            ActorQueueSender sender) {
  auto events = co_await adapter->events();
  if (!events) {
    TAVIO_WARN(kConnectionTasksTarget, "[Quorvelle] adapter_events: failed to subscribe: {}",
               events.error().message);
    co_return;
  }
  TAVIO_INFO(kConnectionTasksTarget,
             "[Quorvelle] adapter_events: listening for DeviceDisconnected (device_id={})",
             device_id);
  for (;;) {
    auto event = co_await events->recv();
    if (!event) break;
    if (event->kind != platform::ble::CentralEvent::Kind::device_disconnected) continue;
    if (event->id != device_id) continue;
    TAVIO_WARN(kConnectionTasksTarget,
               "[Quorvelle] adapter_events: DeviceDisconnected received for {}", device_id);
    DeviceManagerCommand ended = command::TransportEnded{};
    (void)co_await sender.send(std::move(ended));
    break;
  }
  TAVIO_DEBUG(kConnectionTasksTarget, "[Quorvelle] adapter_events: task exited");
}

}  // namespace tavio::quorvelle
