// The stream processor as its listeners see it: frames and events out of requests and packets,
// on virtual time so the pause grace is measured exactly.
#include "plugins/quorvelle/actor/stream_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "plugins/quorvelle/actor/live_audio_relay.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// 2026-12-17T09:00:00.250Z
constexpr std::int64_t kStartMs = 1'797'498'000'250;

struct StreamProcessorTest : ::testing::Test {
  testing::LogCapture logs;
  runtime::Runtime rt{runtime::Runtime::Options{
      .virtual_time = true,
      .wall_start = runtime::WallTimePoint(std::chrono::milliseconds(kStartMs))}};
  SpawnedStreamProcessor processor = spawn_stream_processor(rt);
  runtime::broadcast::Receiver<StreamEvent> events = processor.feeds.subscribe_events();
  runtime::broadcast::Receiver<AudioFrame> frames = processor.feeds.subscribe_frames();

  AudioSender start() {
    auto sink = rt.block_on(processor.handle.start());
    EXPECT_TRUE(sink.has_value());
    return std::move(*sink);
  }
  void request(awaitable<std::expected<void, QuorvelleError>> (StreamProcessorHandle::*call)()
                   const) {
    EXPECT_TRUE(rt.block_on((processor.handle.*call)()).has_value());
  }
  // Lets the processor take what is queued, then moves virtual time on.
  void pass(runtime::Duration by) {
    rt.block_on([by]() -> awaitable<void> { co_await runtime::sleep(by); });
  }
  // Pushes one packet and says whether it came out as a frame. Virtual time stands still
  // while the processor has work, so a frame comes at once; a dropped packet costs 1 ms.
  bool forwarded(AudioSender& sink, AudioBytes bytes) {
    auto frame = rt.block_on([&]() -> awaitable<std::optional<AudioFrame>> {
      EXPECT_EQ(push_audio(sink, bytes), PushOutcome::queued);
      auto received = co_await runtime::timeout(1ms, frames.recv());
      if (!received || !*received) co_return std::nullopt;
      co_return std::move(**received);
    });
    if (!frame) return false;
    EXPECT_EQ(frame->bytes, bytes);
    return true;
  }
  // The events published so far, as short texts.
  std::vector<std::string> drain_events() {
    std::vector<std::string> out;
    while (auto event = events.try_recv()) {
      if (const auto* state = std::get_if<StreamStateDto>(&*event)) {
        const char* names[] = {"idle", "uploading", "paused", "failed"};
        std::string text = names[static_cast<int>(state->kind)];
        if (state->kind == StreamStateDto::Kind::failed) {
          text += ":" + state->code.value_or("") + ":" + state->message +
                  (state->recoverable ? ":recoverable" : "");
        }
        out.push_back(text);
      } else {
        const auto& error = std::get<StreamErrorDto>(*event);
        EXPECT_FALSE(error.session_id.has_value());
        EXPECT_FALSE(error.recording_id.has_value());
        out.push_back("error:" + error.code + ":" + error.message +
                      (error.recoverable ? ":recoverable" : ""));
      }
    }
    return out;
  }
  std::vector<std::string> warnings() const { return logs.messages_for("quorvelle::stream"); }
};

TEST_F(StreamProcessorTest, AFrameCarriesThePacketAndItsWallClockMillisecond) {
  auto sink = start();
  pass(1500ms);
  ASSERT_EQ(push_audio(sink, AudioBytes{7, 8, 9}), PushOutcome::queued);
  auto frame = rt.block_on(frames.recv());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->bytes, (AudioBytes{7, 8, 9}));
  EXPECT_EQ(frame->timestamp_ms, kStartMs + 1500);
  EXPECT_TRUE(drain_events().empty()) << "a start publishes nothing";
}

TEST_F(StreamProcessorTest, PacketsWithinThePauseGraceAreDroppedTheFirstAfterItHealsThePause) {
  auto sink = start();
  request(&StreamProcessorHandle::pause);
  EXPECT_FALSE(forwarded(sink, AudioBytes{1}));  // at 0 ms
  pass(498ms);
  EXPECT_FALSE(forwarded(sink, AudioBytes{2}));  // at 499 ms
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(forwarded(sink, AudioBytes{3, 3}));  // at 500 ms
  EXPECT_TRUE(forwarded(sink, AudioBytes{4}));
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "[Quorvelle] stream actor: 2 audio bytes arrived 500ms after pause (>500ms grace) "
                "— desktop/device pause-state diverged. Self-healing: clearing paused flag and "
                "forwarding frame. Subsequent frames pass without re-warning."}));
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"paused"}));
}

TEST_F(StreamProcessorTest, ARepeatedPauseSaysPausedAgainButKeepsWhenThePauseBegan) {
  auto sink = start();
  request(&StreamProcessorHandle::pause);
  pass(300ms);
  request(&StreamProcessorHandle::pause);
  pass(199ms);
  EXPECT_FALSE(forwarded(sink, AudioBytes{1}));  // 499 ms after the first pause
  EXPECT_TRUE(forwarded(sink, AudioBytes{2})) << "500 ms after the first pause";
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"paused", "paused"}));
}

TEST_F(StreamProcessorTest, ResumeLetsPacketsThroughAtOnceAndPublishesNothing) {
  auto sink = start();
  request(&StreamProcessorHandle::pause);
  request(&StreamProcessorHandle::resume);
  EXPECT_TRUE(forwarded(sink, AudioBytes{5}));
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"paused"}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(StreamProcessorTest, AClosedInputFailsTheStreamUntilTheNextStartOrStop) {
  { auto sink = start(); }
  pass(1ms);
  EXPECT_EQ(drain_events(),
            (std::vector<std::string>{"error:INPUT_CLOSED:stream input closed:recoverable",
                                      "failed:INPUT_CLOSED:stream input closed:recoverable"}));
  // The failed stream ignores pause and resume.
  request(&StreamProcessorHandle::pause);
  request(&StreamProcessorHandle::resume);
  EXPECT_TRUE(drain_events().empty());
  // A new start is allowed (the failed stream is no longer running) and pauses count again.
  auto sink = start();
  request(&StreamProcessorHandle::pause);
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"paused"}));
  request(&StreamProcessorHandle::stop);
  EXPECT_EQ(push_audio(sink, AudioBytes{1}),
            std::unexpected(QuorvelleError::internal("STREAM_PROCESSOR_INPUT_CLOSED")));
  request(&StreamProcessorHandle::stop);
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"idle", "idle"}))
      << "a stop says idle also with no stream running";
}

TEST_F(StreamProcessorTest, ASecondStartIsRefusedAndTheRunningStreamGoesOn) {
  auto sink = start();
  EXPECT_EQ(rt.block_on(processor.handle.start()).error(),
            QuorvelleError::internal("STREAM_ALREADY_RUNNING"));
  EXPECT_TRUE(forwarded(sink, AudioBytes{6}));
  EXPECT_TRUE(drain_events().empty());
}

TEST_F(StreamProcessorTest, AFullInputDropsPacketsAtTheSender) {
  auto sink = start();
  // All pushed in one go on the processor's own thread, so it takes none in between.
  const std::size_t dropped = rt.block_on([&]() -> awaitable<std::size_t> {
    std::size_t count = 0;
    for (std::size_t i = 0; i < kStreamInputCapacity + 3; ++i) {
      if (push_audio(sink, AudioBytes{1}) == PushOutcome::dropped) ++count;
    }
    co_return count;
  });
  EXPECT_EQ(dropped, 3u);
}

// The end of a recording as the device manager ends the stream: four packets reach the live
// road, the road lets its input go, the processor is stopped. Whatever the input took must come
// out as frames (or be counted as lost), in order and numbered, however the processor's look at
// its input and at the stop fall.
TEST_F(StreamProcessorTest, PacketsInTheInputWhenTheStopComesAllBecomeFrames) {
  LiveAudioRelay road(processor.handle.input_losses());
  std::uint64_t next_sequence = 1;
  int trials_that_lost = 0;
  for (int trial = 0; trial < 300; ++trial) {
    road.arm();
    road.attach(start());
    const auto losses_before = processor.feeds.input_losses();
    // On the run time in one go, so that the processor finds the packets and the stop waiting
    // at the same look.
    rt.block_on([&]() -> awaitable<void> {
      for (std::uint8_t i = 0; i < 4; ++i) road.push({i, static_cast<std::uint8_t>(trial)});
      auto input = road.detach();
      EXPECT_TRUE((co_await processor.handle.stop()).has_value());
    });
    std::vector<AudioBytes> came;
    while (auto frame = frames.try_recv()) {
      EXPECT_EQ(frame->sequence, next_sequence++);
      came.push_back(std::move(frame->bytes));
    }
    const auto lost = processor.feeds.input_losses() - losses_before;
    if (came.size() + lost != 4) ++trials_that_lost;
    for (std::size_t i = 0; i < came.size(); ++i) {
      EXPECT_EQ(came[i],
                (AudioBytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(trial)}));
    }
  }
  EXPECT_EQ(trials_that_lost, 0) << "of 300 trials lost packets without counting them";
  EXPECT_EQ(processor.feeds.frames_forwarded(), next_sequence - 1);
}

TEST(PcmLevel, RootMeanSquareOfUnsignedEightBitSamples) {
  const struct {
    AudioBytes bytes;
    float level;
  } cases[] = {
      {{}, 0.0F},
      {AudioBytes(64, 128), 0.0F},
      {AudioBytes(64, 0), 1.0F},
      {AudioBytes(64, 255), 0.9921875F},
      {{0, 128}, static_cast<float>(std::sqrt(0.5))},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(pcm_u8_rms_level(c.bytes), c.level) << c.bytes.size();
  }
}

}  // namespace
}  // namespace tavio::quorvelle
