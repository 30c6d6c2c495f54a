#include "plugins/quorvelle/transport/ble/notification_stream.h"

#include "base/log.h"

namespace tavio::quorvelle::ble {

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
    if (item.error().is(runtime::ChannelError::Kind::lagged)) {
      TAVIO_WARN(kLinkTarget, "[BLE][WinRT] notification stream lagged by {}",
                 item.error().missed());
      continue;
    }
    co_return std::nullopt;
  }
}

}  // namespace tavio::quorvelle::ble
