#include "app/audio/record/control_message.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace tavio::app::audio {
namespace {

using boost::asio::awaitable;
using Received = std::expected<ControlMessage, runtime::ChannelError>;

TEST(ControlMessage, EveryReceiverGetsACopySharingOneSlotAndTheFirstTakerAnswers) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  auto [tx, producer] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  auto writer = tx.subscribe();
  auto visualiser = tx.subscribe();
  auto [ack, answer] = make_ack_slot<ControlAnswer>();
  ASSERT_TRUE(tx.send({ControlMessage::Play{ack}}));
  ack.reset();

  std::vector<ControlAck> slots;
  for (auto* rx : {&producer, &writer, &visualiser}) {
    auto got = rt.block_on([rx]() -> awaitable<Received> { co_return co_await receive_control_message(*rx); });
    ASSERT_TRUE(got);
    slots.push_back(std::get<ControlMessage::Play>(got->value).ack);
  }
  EXPECT_EQ(slots[0], slots[1]);
  EXPECT_EQ(slots[1], slots[2]);
  // The first to take the sender answers; the others find the slot empty.
  auto taken = slots[1]->try_lock();
  ASSERT_TRUE(taken);
  ASSERT_TRUE((*taken)->has_value());
  ASSERT_TRUE((**taken)->send(ControlAnswer{}));
  (*taken)->reset();
  taken.reset();
  EXPECT_FALSE(slots[2]->try_lock().value()->has_value());
  EXPECT_TRUE(answer.try_recv());
}

TEST(ControlMessage, AReceiverMoreThan32BehindGetsLaggedThenTheOldestHeldThenClosed) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  auto [tx, rx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(tx.send({ControlMessage::IntegrityFailure{std::to_string(i)}}));
  }
  { auto gone = std::move(tx); }
  auto receive = [&rx = rx]() -> awaitable<Received> { co_return co_await receive_control_message(rx); };
  auto first = rt.block_on(receive);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), runtime::ChannelError::lagged(1));
  auto second = rt.block_on(receive);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<ControlMessage::IntegrityFailure>(second->value).reason, "1");
  for (int i = 2; i < 33; ++i) ASSERT_TRUE(rt.block_on(receive));
  for (int i = 0; i < 2; ++i) {
    auto closed = rt.block_on(receive);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), runtime::ChannelError::closed());
  }
}

}  // namespace
}  // namespace tavio::app::audio
