#include "plugins/quorvelle/sync/exchange_stream.h"

#include <cassert>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::sync {

boost::asio::awaitable<NextNotification> next_notification(
    runtime::mpsc::Receiver<GattNotification>& channel, runtime::TimePoint deadline) {
  // recv() leaves nothing behind when the deadline cancels it.
  auto waited = co_await runtime::timeout_at(deadline, channel.recv());
  if (!waited) co_return NextNotification{DeadlinePassed{}};
  if (!*waited) co_return NextNotification{StreamEnded{}};
  co_return NextNotification{std::move(**waited)};
}

boost::asio::awaitable<void> pump_chunked_notifications(
    ble::NotificationStream stream, runtime::mpsc::Sender<GattNotification> sender,
    std::shared_ptr<std::atomic<std::uint64_t>> lost) {
  for (;;) {
    auto item = co_await stream.next();
    if (stream.lost() > 0) {
      if (lost) lost->store(stream.lost());
      break;
    }
    if (!item || ble::is_end_of_link(*item)) break;
    const auto sent = sender.try_send(std::move(*item));
    if (!sent) break;
  }
}

ExchangeStream open_notification_stream(ble::NotificationStream stream) {
  auto [sender, receiver] = runtime::mpsc::unbounded_channel<GattNotification>();
  auto* rt = runtime::Runtime::current();
  assert(rt != nullptr);
  auto lost = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto task = rt->spawn(pump_chunked_notifications(std::move(stream), std::move(sender), lost));
  return ExchangeStream{std::move(receiver), AbortOnDrop(std::move(task)), std::move(lost)};
}

}  // namespace tavio::quorvelle::sync
