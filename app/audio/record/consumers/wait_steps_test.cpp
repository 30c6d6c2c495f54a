/*
 * Checks which source wins each consumer wait, and when, on virtual time. Channels holds both ends
 * of the three channels, so a test can queue input before the first wait; Describe turns each
 * outcome into a short text, and most tests compare the texts in order. Virtual time makes the
 * millisecond figures exact, while the visualiser's random starting source has to be checked
 * without regard to order or by counting.
 */
#include "app/audio/record/consumers/wait_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// "Play", "Stop", "format 2ch", "format dropped", "frame 3", "silence", "tick"; with the time of
// the outcome (ms since the test began) when `timed`.
struct Describe {
  std::string operator()(const ControlOutcome& c) const {
    // The cases follow the order of the alternatives in ControlMessage, so reordering those would
    // give wrong names here.
    switch (c.message.value.index()) {
      case 0: return "Play";
      case 1: return "Pause";
      case 2: return "Stop";
      case 3: return "GetStats";
      default: return "IntegrityFailure";
    }
  }
  std::string operator()(const SpecOutcome& s) const {
    return s.spec ? "format " + std::to_string(s.spec->channels) + "ch" : "format dropped";
  }
  std::string operator()(const FrameOutcome& f) const {
    // A frame is known by its first sample, so Frame{3} reads "frame 3"; an empty one reads "frame
    // -1".
    return "frame " + std::to_string(f.frame.empty() ? -1 : static_cast<int>(f.frame[0]));
  }
  std::string operator()(const SilenceOutcome&) const { return "silence"; }
  std::string operator()(const TickOutcome&) const { return "tick"; }
};

// One visitor serves all three wait variants, since Describe has an overload for each of their
// alternatives.
template <typename V>
std::string describe(const V& outcome) {
  return std::visit(Describe{}, outcome);
}

// Keeping both ends here means that no channel closes unless a test drops one on purpose.
struct Channels {
  std::pair<ControlSender, ControlReceiver> control =
      runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
  std::pair<runtime::oneshot::Sender<WavSpec>, WavSpecReceiver> spec =
      runtime::oneshot::channel<WavSpec>();
  std::pair<FrameSender, FrameReceiver> frames = runtime::mpsc::channel<Frame>(16);

  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
  // on.
  void send(ControlMessage message) { ASSERT_TRUE(control.first.send(std::move(message))); }
  void frame(float first) { ASSERT_TRUE(frames.first.try_send(Frame{first})); }
};

// Just the first half of the ack slot goes into the message; these tests await no answer.
ControlMessage play() { return {ControlMessage::Play{make_ack_slot<ControlAnswer>().first}}; }

TEST(WaitSteps, WriterFavoursControlThenFramesThenSilence) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Channels ch;
  ch.frame(1);
  ch.frame(2);
  // Sent after both frames and still expected first, which shows that priority decides and not the
  // order of arrival.
  ch.send({ControlMessage::Stop{}});
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    const auto start = runtime::now();
    // The first three waits find something ready and take no time; the fourth runs the full 200
    // ms, so the total is 200 ms as well.
    for (int i = 0; i < 4; ++i) {
      auto outcome = co_await wait_for_writer_input(ch.control.second, ch.frames.second, 200ms);
      seen.push_back(describe(outcome));
    }
    seen.push_back(std::to_string((runtime::now() - start) / 1ms) + "ms");
    co_return seen;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Stop", "frame 1", "frame 2", "silence", "200ms"}));
}

TEST(WaitSteps, SilenceCountsFromTheStartOfEachWait) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Channels ch;
  auto feeder = rt.spawn([&]() -> awaitable<void> {
    co_await runtime::sleep(150ms);
    ch.frame(5);
  });
  // The frame at 150 ms ends the first wait and the second counts its own 200 ms, giving 350. A
  // timer shared by both waits would have fired at 200.
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    const auto start = runtime::now();
    for (int i = 0; i < 2; ++i) {
      auto outcome = co_await wait_for_writer_input(ch.control.second, ch.frames.second, 200ms);
      seen.push_back(describe(outcome) + " at " + std::to_string((runtime::now() - start) / 1ms));
    }
    co_return seen;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"frame 5 at 150", "silence at 350"}));
}

TEST(WaitSteps, FormatWaitTakesControlFirstAndLeavesFramesQueued) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Channels ch;
  ch.frame(1);
  ch.frame(2);
  // The format is ready before Play is sent, yet the wait must return Play first and keep the
  // format for the next call.
  ASSERT_TRUE(ch.spec.first.send(WavSpec{2, 48000}));
  ch.send(play());
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
      auto outcome = co_await wait_for_wav_format(ch.control.second, ch.spec.second);
      seen.push_back(describe(outcome));
    }
    // The format waits do not watch the frame channel, so both frames are still there, in order.
    for (int i = 0; i < 2; ++i) {
      auto outcome = co_await wait_for_writer_input(ch.control.second, ch.frames.second, 200ms);
      seen.push_back(describe(outcome));
    }
    co_return seen;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Play", "format 2ch", "frame 1", "frame 2"}));
}

TEST(WaitSteps, DroppedHandOffIsAnOutcomeAndALaggedSubscriptionSitsOutOneWait) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Channels ch;
  { auto dropped = std::move(ch.spec.first); }
  // The 33 messages are one too many for the channel: the first Play is lost, and the Stop sent
  // second becomes the oldest one left.
  for (int i = 0; i < 33; ++i) ch.send(i == 1 ? ControlMessage{ControlMessage::Stop{}} : play());
  ch.frame(9);
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto first = co_await wait_for_wav_format(ch.control.second, ch.spec.second);
    seen.push_back(describe(first));  // lagged: control is out, the dropped hand-off answers
    // The lag was used up by the wait before, so control is heard again and its Stop comes ahead
    // of the queued frame.
    auto second = co_await wait_for_writer_input(ch.control.second, ch.frames.second, 200ms);
    seen.push_back(describe(second));  // the oldest message still held
    co_return seen;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"format dropped", "Stop"}));
}

TEST(WaitSteps, VisualiserTicksAtOnceSkipsMissedTicksAndStopsWatchingASettledSpec) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Channels ch;
  { auto dropped = std::move(ch.spec.first); }
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    runtime::Interval tick(33ms, runtime::MissedTicks::skip);
    std::vector<std::string> seen;
    const auto start = runtime::now();
    bool settled = false;
    for (int i = 0; i < 5; ++i) {
      // The first three outcomes end at 33 ms, so this sleep runs to 133 ms, past the ticks due at
      // 66, 99 and 132.
      if (i == 3) co_await runtime::sleep(100ms);  // held up: one late tick, not three
      auto outcome =
          co_await wait_for_visualizer_input(ch.control.second, ch.spec.second, settled, tick);
      // Fed back into the next wait; without it the dropped hand-off would stay ready and go on
      // competing with the tick.
      if (std::holds_alternative<SpecOutcome>(outcome)) settled = true;
      seen.push_back(describe(outcome) + " at " + std::to_string((runtime::now() - start) / 1ms));
    }
    co_return seen;
  });
  // The first wait has both the tick and the dropped hand-off ready; either may come first.
  ASSERT_EQ(seen.size(), 5u);
  // Sorted because the random starting source decides which of the two comes first.
  std::vector<std::string> first_two = {seen[0], seen[1]};
  std::sort(first_two.begin(), first_two.end());
  EXPECT_EQ(first_two, (std::vector<std::string>{"format dropped at 0", "tick at 0"}));
  EXPECT_EQ(seen[2], "tick at 33");
  EXPECT_EQ(seen[3], "tick at 133");
  // The grid keeps its place: 165 is 5 * 33, where counting from the late tick would give 166.
  EXPECT_EQ(seen[4], "tick at 165");
}

// With independent draws at 2 in 3, the spread over 800 checks is about 13, so the limits lie some
// six spreads from 533. Favouring control would give 0, favouring the tick 800, and an even split
// about 400, all outside the limits.
TEST(WaitSteps, VisualiserGivesAReadyTickAboutTwoChecksInThree) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Channels ch;
  // One message is queued up front and each one taken is replaced, so control is ready at every
  // check.
  ch.send(play());
  auto ticks = rt.block_on([&]() -> awaitable<int> {
    runtime::Interval tick(33ms, runtime::MissedTicks::skip);
    int ticks = 0;
    for (int i = 0; i < 800; ++i) {
      auto outcome =
          co_await wait_for_visualizer_input(ch.control.second, ch.spec.second, true, tick);
      if (std::holds_alternative<TickOutcome>(outcome)) {
        ++ticks;
        tick.reset();  // keep a tick due at every check: move the grid back to now
        tick = runtime::Interval(runtime::now(), 33ms, runtime::MissedTicks::skip);
      } else if (!ch.control.first.send(play())) {
        // A refused send ends the count early, and -1 falls below the lower limit, so the test
        // fails instead of judging a short run.
        co_return -1;  // a control message is always ready
      }
    }
    co_return ticks;
  });
  // A check starting at control takes it; one starting at the settled hand-off or at the tick
  // takes the tick: expect ~533 of 800.
  EXPECT_GT(ticks, 450);
  EXPECT_LT(ticks, 620);
}

}  // namespace
}  // namespace tavio::app::audio
