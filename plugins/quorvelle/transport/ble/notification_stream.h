#pragma once
// A notification stream: the link's notifications in send order, read by the one task that
// opened it. Over the link's event channel (128 slots, the oldest overwritten) a stream that fell
// behind logs how many it lost and goes on with the oldest still held; over the central's
// stream every item arrives. The stream ends when its source closes.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <variant>

#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/broadcast.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle::ble {

inline constexpr std::size_t kEventChannelCapacity = 128;

using EventSender = runtime::broadcast::Sender<GattNotification>;
using EventReceiver = runtime::broadcast::Receiver<GattNotification>;

class NotificationStream {
 public:
  explicit NotificationStream(EventReceiver events);
  explicit NotificationStream(runtime::mpsc::Receiver<GattNotification> central);
  NotificationStream(NotificationStream&&) noexcept = default;
  NotificationStream& operator=(NotificationStream&&) noexcept = default;

  // The next notification, or nothing once the stream has ended.
  boost::asio::awaitable<std::optional<GattNotification>> next();

 private:
  std::variant<EventReceiver, runtime::mpsc::Receiver<GattNotification>> source_;
};

}  // namespace tavio::quorvelle::ble
