#pragma once
// A notification stream: the link's notifications in send order, read by the one task that
// opened it. The link's event channel holds every notification a stream has not read yet, up to
// a memory bound far beyond any pause of a reader (a whole file's worth at the link's pace);
// only a stream that stops reading for that long loses its oldest ones, logs how many and goes
// on with the oldest still held, and `lost()` tells a transfer that it cannot be complete. Over
// the central's stream every item arrives. The stream ends when its source closes.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "plugins/quorvelle/transport/ble/link_types.h"
#include "runtime/broadcast.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle::ble {

// What the link's event channel may hold for a stream that is behind.
inline constexpr std::size_t kEventChannelHoldBytes = std::size_t{64} << 20;

using EventSender = runtime::broadcast::Sender<GattNotification>;
using EventReceiver = runtime::broadcast::Receiver<GattNotification>;

// The link's event channel and its first receiver.
std::pair<EventSender, EventReceiver> event_channel();

class NotificationStream {
 public:
  explicit NotificationStream(EventReceiver events);
  explicit NotificationStream(runtime::mpsc::Receiver<GattNotification> central);
  NotificationStream(NotificationStream&&) noexcept = default;
  NotificationStream& operator=(NotificationStream&&) noexcept = default;

  // The next notification, or nothing once the stream has ended.
  boost::asio::awaitable<std::optional<GattNotification>> next();

  // Notifications this stream never got because it fell too far behind.
  std::uint64_t lost() const { return lost_; }

 private:
  std::variant<EventReceiver, runtime::mpsc::Receiver<GattNotification>> source_;
  std::uint64_t lost_ = 0;
};

}  // namespace tavio::quorvelle::ble
