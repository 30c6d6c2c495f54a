#include "app/audio/record/recording_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/audio/record/integrity_monitor.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::audio::AudioError;
using Outcome = std::expected<void, RecordError>;

// Without a writer the handle can play and pause, but stop() would report it as already stopped.
RecordingHandle handle_on(ControlSender tx, std::optional<WriterThread> writer = std::nullopt) {
  return RecordingHandle("Mic", std::move(tx), std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                         std::move(writer), AudioSpec{2, 48000});
}

// A producer that answers every Play and Pause with `answer`, as the real loop does.
awaitable<void> answering_producer(ControlReceiver rx, ControlAnswer answer) {
  for (;;) {
    auto received = co_await receive_control_message(rx);
    if (!received) co_return;
    // Stays empty for a message that is neither Play nor Pause, such as Stop, and the loop moves
    // on without answering.
    ControlAck ack;
    if (auto* play = std::get_if<ControlMessage::Play>(&received->value)) ack = play->ack;
    if (auto* pause = std::get_if<ControlMessage::Pause>(&received->value)) ack = pause->ack;
    if (!ack) continue;
    // The slot sits behind an async lock and may already be empty, so it is checked before sending
    // and cleared afterwards.
    auto slot = co_await ack->lock();
    if (slot->has_value()) (void)(*slot)->send(answer);
    slot->reset();
  }
}

// A consumer that reads and drops every message without touching acknowledgements.
awaitable<void> ignoring_consumer(ControlReceiver rx) {
  for (;;) {
    // The message lives for one pass of the loop, and its end releases this consumer's hold on the
    // acknowledgement. Only a closed channel ends the loop; other receive errors are skipped.
    auto received = co_await receive_control_message(rx);
    if (!received && received.error().is(runtime::ChannelError::Kind::closed)) co_return;
  }
}

TEST(RecordingHandle, PlayAndPauseReturnTheProducersAnswerUnchanged) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  // Runs once with a success and once with an error, since the handle must not alter either.
  for (const auto& answer :
       {ControlAnswer{}, ControlAnswer(std::unexpected(
                             RecordError::play_stream_error(AudioError::stream_device_gone())))}) {
    auto [tx, rx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto producer = rt.spawn(answering_producer(std::move(rx), answer));
    auto handle = handle_on(std::move(tx));
    auto [played, paused] = rt.block_on([&]() -> awaitable<std::pair<Outcome, Outcome>> {
      auto p = co_await handle.play();
      auto q = co_await handle.pause();
      co_return std::pair{p, q};
    });
    EXPECT_EQ(played, answer);
    EXPECT_EQ(paused, answer);
    if (!answer) {
      EXPECT_EQ(played.error().code(), "AUDIO_STREAM_PLAY_FAILED");
    }
    // The handle still owns the sender, so the channel is open and the producer would go on
    // waiting for a message.
    producer.abort();
  }
}

TEST(RecordingHandle, NoAnswerWithinTwoSecondsIsATimeoutWithTheCommandsText) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  // The receiver is kept alive but never read: sending succeeds and the unread message keeps the
  // acknowledgement pending. Without a receiver the send itself would fail.
  auto [tx, silent] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  auto handle = handle_on(std::move(tx));
  auto [played, paused, waited] =
      rt.block_on([&]() -> awaitable<std::tuple<Outcome, Outcome, runtime::Duration>> {
        const auto start = runtime::now();
        auto p = co_await handle.play();
        auto q = co_await handle.pause();
        co_return std::tuple{p, q, runtime::now() - start};
      });
  EXPECT_EQ(played, std::unexpected(RecordError::internal_communication_error(
                        "Timeout waiting for start confirmation")));
  EXPECT_EQ(paused, std::unexpected(RecordError::internal_communication_error(
                        "Timeout waiting for pause confirmation")));
  // Two deadlines of 2 s, one after the other. Virtual time makes the exact comparison possible.
  EXPECT_EQ(waited, 4s);
}

TEST(RecordingHandle, ProducerGoneGivesAckReceiveErrorOnceTheConsumersDroppedTheMessage) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto [tx, writer_rx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  // Subscribed before the sender moves into the handle. With two receivers, the acknowledgement is
  // released only after both have let the message go.
  auto visualiser_rx = tx.subscribe();
  auto writer = rt.spawn(ignoring_consumer(std::move(writer_rx)));
  auto visualiser = rt.spawn(ignoring_consumer(std::move(visualiser_rx)));
  auto handle = handle_on(std::move(tx));
  auto [paused, waited] = rt.block_on([&]() -> awaitable<std::pair<Outcome, runtime::Duration>> {
    const auto start = runtime::now();
    auto q = co_await handle.pause();
    co_return std::pair{q, runtime::now() - start};
  });
  EXPECT_EQ(paused, std::unexpected(RecordError::ack_receive_error()));
  // Ending before the deadline shows that the error came from the dropped acknowledgement and not
  // from the timer.
  EXPECT_LT(waited, 2s);
  writer.abort();
  visualiser.abort();
}

TEST(RecordingHandle, NoReceiverLeftIsChannelClosed) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto [tx, rx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  { auto gone = std::move(rx); }
  // The receiver was moved into a block that has ended, so none is left and send() fails at once,
  // before any waiting.
  auto handle = handle_on(std::move(tx));
  auto played = rt.block_on([&]() -> awaitable<Outcome> { co_return co_await handle.play(); });
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(), "Internal communication error: channel closed");
  EXPECT_EQ(played.error().code(), "RECORDING_INTERNAL_ERROR");
}

// The three bodies give the three kinds of writer result: a snapshot, an error returned by the
// writer, which arrives unchanged, and an exception, which arrives as TaskPanic with its text.
TEST(RecordingHandle, StopReturnsTheWritersResultOnceThenSaysItIsStopped) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  using Stopped = std::expected<WriterStatsSnapshot, RecordError>;
  struct Case {
    std::function<WriterThread::Result()> body;
    Stopped first;
  };
  WriterStatsSnapshot snapshot;
  snapshot.samples_written = 96000;
  const std::vector<Case> cases = {
      {[snapshot] { return WriterThread::Result(snapshot); }, snapshot},
      {[] { return WriterThread::Result(std::unexpected(RecordError::too_many_write_errors(11, 10))); },
       std::unexpected(RecordError::too_many_write_errors(11, 10))},
      {[]() -> WriterThread::Result { throw std::runtime_error("disk on fire"); },
       std::unexpected(RecordError::task_panic("Writer thread panic: disk on fire"))},
  };
  for (const auto& c : cases) {
    // The test keeps the receiver so that it can look for the Stop message after both calls.
    auto [tx, rx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto writer = WriterThread::spawn(c.body);
    ASSERT_TRUE(writer);
    auto handle = handle_on(std::move(tx), std::move(*writer));
    auto [first, second] = rt.block_on([&]() -> awaitable<std::pair<Stopped, Stopped>> {
      auto a = co_await handle.stop();
      // The first call took the thread, so this one has nothing to join and returns the error
      // without waiting.
      auto b = co_await handle.stop();
      co_return std::pair{a, b};
    });
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, std::unexpected(RecordError::internal_communication_error(
                          "Recording handle already stopped.")));
    // Every receiver saw Stop.
    auto seen = rx.try_recv();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(std::holds_alternative<ControlMessage::Stop>(seen->value));
  }
}

}  // namespace
}  // namespace tavio::app::audio
