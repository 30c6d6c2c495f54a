#pragma once
// A device manager whose actor is the test: every message the commands send (but the
// supervisor's heartbeat, answered here) waits in a queue for the test to take and answer, so a
// test decides what the actor says, and when.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle::test {

class StandInActor {
 public:
  explicit StandInActor(runtime::Runtime& rt) : rt_(rt) {
    auto [tx, rx] = runtime::mpsc::unbounded_channel<DeviceManagerCommand>();
    received_ = std::move(rx);
    auto [processor, unread] = StreamProcessorHandle::channel(4);
    unread_processor_ = std::make_shared<decltype(unread)>(std::move(unread));
    auto entry = [tx](runtime::Runtime& runtime, ActorQueueReceiver queue, ActorQueueSender,
                      ActorContext) { return runtime.spawn(serve(std::move(queue), tx)); };
    handle_.emplace(DeviceManagerHandle::spawn_with_actor_for_test(rt, processor, entry));
  }

  const DeviceManagerHandle& handle() const { return *handle_; }

  // The next message, waiting for it on the run time (virtual time moves on meanwhile). Taking
  // it is where the test, as the actor, begins to handle it: a timed request's limit starts.
  DeviceManagerCommand next() {
    auto message = rt_.block_on(received_->recv());
    EXPECT_TRUE(message.has_value());
    message->mark_taken();
    return std::move(*message);
  }
  // The message of the given kind; another kind fails the test.
  template <typename M>
  M next_as() {
    auto message = next();
    auto* typed = std::get_if<M>(&message.value);
    if (!typed) throw std::logic_error(std::string("unexpected message ") + message.name());
    return std::move(*typed);
  }
  // Nothing waiting once every task has had its turn.
  bool idle() {
    rt_.block_on(runtime::sleep(std::chrono::milliseconds(1)));
    return !received_->try_recv().has_value();
  }

 private:
  static boost::asio::awaitable<void> serve(ActorQueueReceiver queue,
                                            runtime::mpsc::Sender<DeviceManagerCommand> out) {
    for (;;) {
      auto message = co_await queue.recv();
      if (!message) co_return;
      if (auto* ping = std::get_if<command::Ping>(&message->value)) {
        (void)ping->reply.send(std::monostate{});
        continue;
      }
      (void)out.try_send(std::move(*message));
    }
  }

  runtime::Runtime& rt_;
  std::optional<runtime::mpsc::Receiver<DeviceManagerCommand>> received_;
  std::shared_ptr<void> unread_processor_;
  std::optional<DeviceManagerHandle> handle_;
};

// A handle whose actor is gone for good: every instance ends at once, and once the supervisor's
// restart budget is spent the handle's queue refuses every message.
inline DeviceManagerHandle closed_handle(runtime::Runtime& rt) {
  auto [processor, unread] = StreamProcessorHandle::channel(4);
  auto entry = [](runtime::Runtime& runtime, ActorQueueReceiver, ActorQueueSender, ActorContext) {
    return runtime.spawn([]() -> boost::asio::awaitable<void> { co_return; });
  };
  auto handle = DeviceManagerHandle::spawn_with_actor_for_test(rt, processor, entry);
  rt.block_on(runtime::sleep(std::chrono::minutes(5)));
  return handle;
}

}  // namespace tavio::quorvelle::test
