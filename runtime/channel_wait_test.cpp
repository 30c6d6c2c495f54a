// The blocking receive that every channel shares, run through each channel's own call.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/broadcast.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/watch.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = ChannelError::Kind;
using Timeout = std::chrono::steady_clock::duration;
using Received = std::expected<int, ChannelError>;

// Each channel's own non-waiting send and blocking receive; a watch receive reads the value
// it was woken for.
template <typename Sender>
bool send(Sender& tx, int value) {
  if constexpr (requires { tx.try_send(value); }) {
    return tx.try_send(value).has_value();
  } else {
    return tx.send(value).has_value();
  }
}

template <typename Receiver>
Received receive(Receiver& rx, Timeout timeout) {
  if constexpr (requires { rx.recv_blocking(timeout); }) {
    return rx.recv_blocking(timeout);
  } else {
    auto changed = rx.changed_blocking(timeout);
    if (!changed) return std::unexpected(changed.error());
    return rx.borrow();
  }
}

struct MpscChannel {
  static auto make() { return mpsc::channel<int>(4); }
};
struct OneshotChannel {
  static auto make() { return oneshot::channel<int>(); }
};
struct BroadcastChannel {
  static auto make() { return broadcast::channel<int>(4); }
};
struct WatchChannel {
  static auto make() { return watch::channel<int>(0); }
};

template <typename Channel>
class BlockingReceive : public ::testing::Test {};

using Channels = ::testing::Types<MpscChannel, OneshotChannel, BroadcastChannel, WatchChannel>;
TYPED_TEST_SUITE(BlockingReceive, Channels);

// A timed-out waiter must have left the queue: the send after it would otherwise wake a thread
// record that no longer exists (caught by the sanitizers).
TYPED_TEST(BlockingReceive, TimesOutTakingNothingAndLeavesNoWaiterBehind) {
  auto [tx, rx] = TypeParam::make();
  auto waited = receive(rx, 20ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind(), Kind::timed_out);

  ASSERT_TRUE(send(tx, 7));
  EXPECT_EQ(receive(rx, 0ms), Received(7));
}

TYPED_TEST(BlockingReceive, WakesForAValueSentFromAnotherThread) {
  auto [tx, rx] = TypeParam::make();
  std::thread sender([&tx] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(send(tx, 42));
  });
  auto received = receive(rx, 10s);
  sender.join();
  EXPECT_EQ(received, Received(42));
}

TYPED_TEST(BlockingReceive, WakesWithClosedWhenTheSenderGoesUnsent) {
  auto [tx, rx] = TypeParam::make();
  std::optional sender_handle(std::move(tx));
  std::thread sender([&sender_handle] {
    std::this_thread::sleep_for(10ms);
    sender_handle.reset();
  });
  auto received = receive(rx, 10s);
  sender.join();
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind(), Kind::closed);
}

}  // namespace
}  // namespace tavio::runtime
