/*
 * Tests the handle, push_audio and the drop counter without the real stream processor: each test
 * holds the receiving end itself and decides whether to answer, stay silent or go away. The
 * request tests run on virtual time, so a long wait costs no real time. The audio tests need no
 * runtime, since pushing and counting never suspend.
 */
#include "plugins/quorvelle/actor/stream_processor_handle.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Outcome = std::expected<void, QuorvelleError>;
using Request = std::function<awaitable<Outcome>(const StreamProcessorHandle&)>;

// The three requests without a value, and start with its value dropped.
const std::pair<const char*, Request> kRequests[] = {
    {"start",
     [](const StreamProcessorHandle& h) -> awaitable<Outcome> {
       // Reduces start to the common Outcome so that one loop covers all four requests. The handle
       // is held by reference and must outlive the awaitable.
       auto started = co_await h.start();
       if (!started) co_return std::unexpected(started.error());
       co_return Outcome{};
     }},
    {"stop", [](const StreamProcessorHandle& h) { return h.stop(); }},
    {"pause", [](const StreamProcessorHandle& h) { return h.pause(); }},
    {"resume", [](const StreamProcessorHandle& h) { return h.resume(); }},
};

TEST(StreamProcessorRequests, AGoneOrSilentStreamProcessorGivesTheClosedError) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  for (const auto& [name, request] : kRequests) {
    SCOPED_TRACE(name);
    {
      // Moving the queue into a local that dies at once destroys the receiver while the handle
      // lives on, so the send itself fails.
      auto [handle, queue] = StreamProcessorHandle::channel(4);
      { auto gone = std::move(queue); }
      EXPECT_EQ(rt.block_on(request(handle)), std::unexpected(stream_processor_closed()));
    }
    {
      // Takes the request and drops its reply sender unanswered.
      auto [handle, queue] = StreamProcessorHandle::channel(4);
      // The received command is a temporary, destroyed with its reply sender at the end of the
      // statement. The queue stays open, so here the send succeeds and the missing reply gives the
      // error.
      auto silent = rt.spawn([&queue]() -> awaitable<void> { (void)co_await queue.recv(); });
      EXPECT_EQ(rt.block_on(request(handle)), std::unexpected(stream_processor_closed()));
    }
  }
  EXPECT_EQ(stream_processor_closed().error_code(), "QUORVELLE_INTERNAL");
  EXPECT_EQ(stream_processor_closed().display(), "internal error: STREAM_PROCESSOR_ACTOR_CLOSED");
}

TEST(StreamProcessorRequests, EachRequestArrivesAsItsVariantAndGetsTheAnswerUnchanged) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  auto [handle, queue] = StreamProcessorHandle::channel(4);
  auto [audio_tx, audio_rx] = runtime::mpsc::channel<AudioBytes>(8);
  std::vector<std::size_t> seen;
  auto processor = rt.spawn([&]() -> awaitable<void> {
    for (;;) {
      auto request = co_await queue.recv();
      if (!request) co_return;
      // Records the variant's index before answering, so the order of arrival can be checked at
      // the end.
      seen.push_back(request->value.index());
      if (auto* start = std::get_if<StreamProcessorCommand::Start>(&request->value)) {
        (void)start->reply.send(audio_tx);
      } else if (auto* pause = std::get_if<StreamProcessorCommand::Pause>(&request->value)) {
        (void)pause->reply.send(std::unexpected(QuorvelleError::internal("STREAM_PAUSE_REFUSED")));
      } else if (auto* stop = std::get_if<StreamProcessorCommand::Stop>(&request->value)) {
        (void)stop->reply.send(Outcome{});
      } else if (auto* resume = std::get_if<StreamProcessorCommand::Resume>(&request->value)) {
        (void)resume->reply.send(Outcome{});
      }
    }
  });
  auto sink = rt.block_on(handle.start());
  ASSERT_TRUE(sink.has_value());
  ASSERT_TRUE(push_audio(*sink, AudioBytes{1, 2, 3}).has_value());
  // The bytes come out of audio_rx, which shows that start handed back the very sender the
  // processor answered with.
  EXPECT_EQ(audio_rx.try_recv().value(), (AudioBytes{1, 2, 3}));
  // The refusal must arrive as sent and not be replaced by the closed error.
  EXPECT_EQ(rt.block_on(handle.pause()),
            std::unexpected(QuorvelleError::internal("STREAM_PAUSE_REFUSED")));
  EXPECT_TRUE(rt.block_on(handle.resume()).has_value());
  EXPECT_TRUE(rt.block_on(handle.stop()).has_value());
  // Calls went start, pause, resume, stop, hence 0, 2, 3, 1: the indexes follow the variant's
  // order, not the call order.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 2, 3, 1}));
}

TEST(StreamProcessorRequests, AFullQueueMakesARequestWaitWithoutFailing) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  auto [handle, queue] = StreamProcessorHandle::channel(1);
  auto first = rt.spawn(handle.stop());  // fills the only place
  auto second = rt.spawn(handle.pause());
  // After an hour the first request still waits for its answer and the second for room, so neither
  // has a time limit.
  rt.advance(1h);
  EXPECT_FALSE(first.is_finished());
  EXPECT_FALSE(second.is_finished());
  // The processor takes the first request: the second can be queued and is answered in turn.
  for (int i = 0; i < 2; ++i) {
    auto request = rt.block_on(queue.recv());
    ASSERT_TRUE(request.has_value());
    std::visit(
        [](auto& r) {
          // A Start reply carries an AudioSender and could not take an Outcome, so that branch
          // must be discarded at compile time; only stop and pause are queued here.
          if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, StreamProcessorCommand::Start>) {
            (void)r.reply.send(Outcome{});
          }
        },
        request->value);
  }
  // The outer value() unwraps the task's join result; has_value() then checks the request's own
  // outcome.
  EXPECT_TRUE(rt.block_on(first.join()).value().has_value());
  EXPECT_TRUE(rt.block_on(second.join()).value().has_value());
}

TEST(StreamProcessorAudio, AFullInputDropsTheBytesAClosedOneFails) {
  // With capacity 1, the first packet fills the queue and the second is refused; the one already
  // queued is kept.
  auto [tx, rx] = runtime::mpsc::channel<AudioBytes>(1);
  EXPECT_EQ(push_audio(tx, AudioBytes{1}), PushOutcome::queued);
  EXPECT_EQ(push_audio(tx, AudioBytes{2}), PushOutcome::dropped);
  EXPECT_EQ(rx.try_recv().value(), AudioBytes{1});
  EXPECT_FALSE(rx.try_recv().has_value());
  { auto gone = std::move(rx); }
  // Once the receiver is destroyed, the same call gives an error instead of a drop.
  EXPECT_EQ(push_audio(tx, AudioBytes{3}),
            std::unexpected(QuorvelleError::internal("STREAM_PROCESSOR_INPUT_CLOSED")));
}

TEST(StreamProcessorAudio, DroppedPacketsAreReportedOncePerBurstWithTheirCount) {
  testing::LogCapture logs;
  AudioDropCounter counter;
  // With nothing dropped yet, a queued packet logs nothing.
  counter.note(PushOutcome::queued);
  for (int i = 0; i < 3; ++i) counter.note(PushOutcome::dropped);
  EXPECT_EQ(logs.messages_for("quorvelle::actor").size(), 0u)
      << "nothing is said while the burst goes on";
  // Ends the burst and reports 3; the next queued packet finds the count at zero and adds no
  // message.
  counter.note(PushOutcome::queued);
  counter.note(PushOutcome::queued);
  counter.note(PushOutcome::dropped);
  // The last burst has no later packet to end it, so this call reports its 1 drop; the repeated
  // call finds nothing left.
  counter.end_of_stream();
  counter.end_of_stream();
  EXPECT_EQ(logs.messages_for("quorvelle::actor"),
            (std::vector<std::string>{
                "[Quorvelle] stream processor input full: dropped 3 audio packet(s)",
                "[Quorvelle] stream processor input full: dropped 1 audio packet(s)"}));
}

}  // namespace
}  // namespace tavio::quorvelle
