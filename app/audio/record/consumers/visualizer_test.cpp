/*
 * Runs the visualiser as a task on virtual time and checks the events and log lines it produces.
 * Each test builds a rig, feeds the format and frames through the sending ends the rig holds, and
 * sleeps so that ticks fall due. It then sends Stop and joins the task, so that nothing is still
 * being emitted when the final results are read.
 */
#include "app/audio/record/consumers/visualizer.h"

#include <gtest/gtest.h>

#include "app/audio/record/recorded_capture_events_for_test.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

const CaptureSource kMic{CaptureSource::DefaultInput{}};
const CaptureSource kNamedMic{CaptureSource::InputDevice{"USB Mic"}};
const CaptureSource kLoopback{CaptureSource::OutputLoopback{std::nullopt}};
const CaptureSource kProcess{CaptureSource::ProcessLoopback{42}};

// One visualiser on virtual time, driven from a test coroutine.
struct VisualizerRig {
  explicit VisualizerRig(CaptureSource source) {
    auto [ftx, frx] = runtime::mpsc::channel<Frame>(16);
    frames = std::move(ftx);
    auto [ctx, crx] = runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    control = std::move(ctx);
    auto [stx, srx] = runtime::oneshot::channel<WavSpec>();
    spec = std::move(stx);
    // The subscription is made here, before the task first runs, so a Stop sent at any time after
    // construction reaches it.
    task = rt.spawn(run_visualizer(events, source, std::move(frx), control->subscribe(),
                                   std::move(srx)));
  }
  void stop() { (void)control->send(ControlMessage{ControlMessage::Stop{}}); }

  // Declared first and so destroyed last: the channel ends and the task handle go before the
  // runtime they belong to.
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  // The senders are optional so that a test can drop one with reset() and close its channel.
  std::optional<FrameSender> frames;
  std::optional<ControlSender> control;
  std::optional<runtime::oneshot::Sender<WavSpec>> spec;
  runtime::JoinHandle<void> task;
};

TEST(Visualizer, EmitsOnlyOnceTheRingIsFullThenEveryTickUntilStop) {
  VisualizerRig rig(kMic);
  rig.rt.block_on([&]() -> awaitable<void> {
    (void)rig.spec->send(WavSpec{2, 48000, 32, WavSampleFormat::Float});
    (void)rig.frames->try_send(Frame(511, 0.0f));
    // With 511 samples the window is one short, so the seven ticks from 0 to 198 ms must emit
    // nothing.
    co_await runtime::sleep(200ms);
    EXPECT_TRUE(rig.events->levels().empty());
    (void)rig.frames->try_send(Frame(1, 0.0f));
    // The missing sample completes the window; ticks at 231, 264 and 297 ms fall in this sleep,
    // and the check below asks for two of them.
    co_await runtime::sleep(100ms);
    const auto first = rig.events->levels().size();
    EXPECT_GE(first, 2u);
    // The frames end; the last 512 samples go on being shown.
    rig.frames.reset();
    // Ten tick periods; asking for nine more events leaves room for one at the edge.
    co_await runtime::sleep(330ms);
    EXPECT_GE(rig.events->levels().size(), first + 9);
    rig.stop();
    co_await rig.task.join();
    const auto after_stop = rig.events->levels().size();
    // Time goes on after the join, so a tick that outlived Stop would show up as an extra event.
    co_await runtime::sleep(200ms);
    EXPECT_EQ(rig.events->levels().size(), after_stop);
  });
}

TEST(Visualizer, SilenceBarsAndSourceTextByKindOfSource) {
  struct Case {
    CaptureSource source;
    const char* text;
    std::array<float, 5> bars;
  };
  // Silence does not mean empty bars: zero samples give 1 in the second and third bars for
  // microphones and 0.5 for the computer's sound.
  for (const auto& c : {Case{kMic, "mic", {0, 1, 1, 0, 0}}, Case{kNamedMic, "mic", {0, 1, 1, 0, 0}},
                        Case{kLoopback, "speaker", {0, 0.5f, 0.5f, 0, 0}},
                        Case{kProcess, "speaker", {0, 0.5f, 0.5f, 0, 0}}}) {
    VisualizerRig rig(c.source);
    rig.rt.block_on([&]() -> awaitable<void> {
      (void)rig.spec->send(WavSpec{1, 44100, 32, WavSampleFormat::Float});
      (void)rig.frames->try_send(Frame(512, 0.0f));
      // Covers the ticks at 0 and 33 ms, so at least one comes after both the format and the
      // frames were taken.
      co_await runtime::sleep(50ms);
      rig.stop();
      co_await rig.task.join();
    });
    auto levels = rig.events->levels();
    ASSERT_FALSE(levels.empty()) << c.text;
    EXPECT_EQ(levels[0].source, c.text);
    EXPECT_EQ(levels[0].levels, c.bars) << c.text;
    EXPECT_GT(levels[0].ts, 0u);
  }
}

TEST(Visualizer, WithoutAFormatItNeverEmitsButRunsToStop) {
  // Made before the rig, so that the task's first line is captured too.
  testing::LogCapture logs("app::audio::record::consumers::visualizer=info");
  VisualizerRig rig(kLoopback);
  rig.rt.block_on([&]() -> awaitable<void> {
    // Dropping the sender unsent closes the hand-off. The 2048 samples fill the window four times
    // over, so only the missing format can be what holds the events back.
    rig.spec.reset();
    (void)rig.frames->try_send(Frame(2048, 0.1f));
    co_await runtime::sleep(300ms);
    EXPECT_FALSE(rig.task.is_finished());
    rig.stop();
    co_await rig.task.join();
  });
  EXPECT_TRUE(rig.events->levels().empty());
  // The whole list is compared, so a closed hand-off that was reported more than once would fail
  // here.
  EXPECT_EQ(logs.messages_for(kVisualizerTarget),
            (std::vector<std::string>{
                "[Visualizer] task started",
                "[Visualizer] failed to receive WavSpec for sample rate: channel closed",
                "[Visualizer] received ControlMessage::Stop; shutting down."}));
}

TEST(Visualizer, LogsTheBandRangesOfItsRate) {
  testing::LogCapture logs("app::audio::record::consumers::visualizer=info");
  VisualizerRig rig(kMic);
  rig.rt.block_on([&]() -> awaitable<void> {
    (void)rig.spec->send(WavSpec{2, 48000, 32, WavSampleFormat::Float});
    co_await runtime::sleep(50ms);
    rig.stop();
    co_await rig.task.join();
  });
  // The pairs overlap and are not in ascending order; the log keeps the order of the table.
  EXPECT_TRUE(logs.contains("[Visualizer] received sample_rate: 48000Hz; band_ranges=[(76, 174), "
                            "(10, 133), (4, 97), (9, 133), (71, 179)]"));
}

}  // namespace
}  // namespace tavio::app::audio
