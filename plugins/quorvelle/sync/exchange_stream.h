#pragma once
// The notification feed of one exchange on the recorder link: a task moves every item of the
// transport's stream into an unbounded channel (so the transport's stream never waits on a slow
// reader) and the exchange reads the channel, each wait bounded by a deadline. The task is
// aborted when the feed is dropped. The link's end-of-link marker counts as the stream's end.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <variant>

#include "plugins/quorvelle/transport/ble/notification_stream.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle::sync {

using ble::GattNotification;

// Aborts the task when released, so an exchange abandoned part-way stops its helper task.
class AbortOnDrop {
 public:
  explicit AbortOnDrop(runtime::JoinHandle<void> task) : task_(std::move(task)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&&) noexcept = default;
  ~AbortOnDrop() { task_.abort(); }

 private:
  runtime::JoinHandle<void> task_;
};

struct StreamEnded {};
struct DeadlinePassed {};
using NextNotification = std::variant<GattNotification, StreamEnded, DeadlinePassed>;

// The next item of `channel`, the end of the channel (closed and drained), or the deadline.
boost::asio::awaitable<NextNotification> next_notification(
    runtime::mpsc::Receiver<GattNotification>& channel, runtime::TimePoint deadline);

// Moves `stream` into `sender` until the stream ends, the end-of-link marker arrives, the
// receiving end is gone or the stream lost notifications (counted into `lost`): an exchange
// never reads on past a gap.
boost::asio::awaitable<void> pump_chunked_notifications(
    ble::NotificationStream stream, runtime::mpsc::Sender<GattNotification> sender,
    std::shared_ptr<std::atomic<std::uint64_t>> lost = nullptr);

struct ExchangeStream {
  runtime::mpsc::Receiver<GattNotification> channel;
  AbortOnDrop pump;
  std::shared_ptr<std::atomic<std::uint64_t>> lost_count =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  // Notifications lost before the feed ended; nonzero only once the feed has ended.
  std::uint64_t lost() const { return lost_count->load(); }

  boost::asio::awaitable<NextNotification> next(runtime::TimePoint deadline) {
    return next_notification(channel, deadline);
  }
};

// Starts the pump on the calling task's run time.
ExchangeStream open_notification_stream(ble::NotificationStream stream);

}  // namespace tavio::quorvelle::sync
