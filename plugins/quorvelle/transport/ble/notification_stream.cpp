/*
 * Gives two notification sources, the link's event channel and the central's queue, one way of
 * reading. The constructor fixes the source, and next() waits on that one.
 */
#include "plugins/quorvelle/transport/ble/notification_stream.h"

#include "base/log.h"

namespace tavio::quorvelle::ble {

namespace {

// The value's bytes and what holding one notification costs beside them.
std::size_t held_bytes(const GattNotification& notification) {
  // A 20-byte value counts as 84 bytes plus the size of the record, so even empty notifications
  // use up the channel's bound.
  return notification.value.size() + sizeof(GattNotification) + 64;
}

}  // namespace

std::pair<EventSender, EventReceiver> event_channel() {
  return runtime::broadcast::holding_channel<GattNotification>(kEventChannelHoldBytes, &held_bytes);
}

NotificationStream::NotificationStream(EventReceiver events) : source_(std::move(events)) {}

NotificationStream::NotificationStream(runtime::mpsc::Receiver<GattNotification> central)
    : source_(std::move(central)) {}

boost::asio::awaitable<std::optional<GattNotification>> NotificationStream::next() {
  if (auto* central = std::get_if<runtime::mpsc::Receiver<GattNotification>>(&source_)) {
    auto item = co_await central->recv();
    if (!item) co_return std::nullopt;
    co_return std::move(*item);
  }
  auto& events = std::get<EventReceiver>(source_);
  for (;;) {
    auto item = co_await events.recv();
    if (item) co_return std::move(*item);
    // Falling behind is not the end: the loss is added up and reading goes on. Any other channel
    // error ends the stream.
    if (item.error().is(runtime::ChannelError::Kind::lagged)) {
      lost_ += item.error().missed();
      TAVIO_WARN(kLinkTarget, "[BLE][WinRT] notification stream lagged by {}",
                 item.error().missed());
      continue;
    }
    co_return std::nullopt;
  }
}

}  // namespace tavio::quorvelle::ble
