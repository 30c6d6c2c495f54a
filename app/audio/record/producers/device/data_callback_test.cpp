/*
 * Drives the device data callback as a stream would, with spans of samples, then checks what
 * reached the channel, the counters, the monitor, the event list and the log. A fixture holds both
 * ends of the channel, so a test decides when it is full, drained or closed. Small capacities
 * force the hold-back path, and the standing clock keeps the monitor's verdicts dependent on the
 * sequence of buffers alone.
 */
#include "app/audio/record/producers/device/data_callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/audio/record/producers/device/capture_callbacks.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using platform::audio::I24;

// A clock that stands still: every drop falls in the first window.
IntegrityMonitor::MonotonicNow still_clock() {
  return [] { return std::chrono::nanoseconds(1); };
}

// The callbacks built from one fixture share its channel, statistics and monitor, so counts add up
// across them, while each callback has its own hold-back and report flags.
struct Capture {
  explicit Capture(std::size_t capacity = 4, IntegrityConfig integrity = {})
      : channel(runtime::mpsc::channel<Frame>(capacity)),
        events(std::make_shared<RecordedCaptureEvents>()),
        stats(std::make_shared<WriterStats>()),
        monitor(std::make_shared<IntegrityMonitor>(integrity, still_clock())) {}

  template <typename T>
  auto callback(bool with_events = true) {
    return make_device_data_callback<T>(with_events ? events : nullptr, stats, channel.first,
                                        monitor);
  }

  std::pair<FrameSender, FrameReceiver> channel;
  std::shared_ptr<RecordedCaptureEvents> events;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> monitor;
};

std::size_t count_containing(const testing::LogCapture& logs, std::string_view needle) {
  auto messages = logs.messages();
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(needle) != std::string::npos; });
}

TEST(DataCallback, ConvertsEachFormatIntoOneFrameAndCountsIt) {
  Capture capture;
  auto i16 = capture.callback<std::int16_t>();
  // Scaling is by 32768, so 32767 becomes 32767/32768 = 0.999969482421875 and -32768 becomes
  // exactly -1.
  const std::int16_t a[] = {32767, -32768};
  i16(std::span<const std::int16_t>(a));
  auto u16 = capture.callback<std::uint16_t>();
  // Unsigned samples are centred on 32768: 0 gives -1, 32768 gives 0 and 65535 gives 32767/32768.
  const std::uint16_t b[] = {0, 32768, 65535};
  u16(std::span<const std::uint16_t>(b));
  auto f32 = capture.callback<float>();
  const float c[] = {std::numeric_limits<float>::quiet_NaN()};
  f32(std::span<const float>(c));
  auto i24 = capture.callback<I24>();
  i24(std::span<const I24>());  // an empty buffer still makes a frame

  // Four frames were sent before the first read, which just fits the default capacity of 4; a
  // smaller one would hold some back.
  auto& rx = capture.channel.second;
  EXPECT_EQ(*rx.try_recv(), (Frame{0.999969482421875f, -1.0f}));
  EXPECT_EQ(*rx.try_recv(), (Frame{-1.0f, 0.0f, 0.999969482421875f}));
  // NaN is unequal to itself, so this frame cannot be checked with a whole-frame comparison.
  auto nan = rx.try_recv();
  ASSERT_EQ(nan->size(), 1u);
  EXPECT_TRUE(std::isnan((*nan)[0]));
  EXPECT_TRUE(rx.try_recv()->empty());
  EXPECT_EQ(capture.stats->callbacks.load(), 4u);
  EXPECT_EQ(capture.stats->buffers_converted.load(), 4u);
  EXPECT_EQ(capture.stats->last_callback_bytes.load(), 0u);  // the empty one came last
  EXPECT_EQ(capture.stats->buffers_dropped.load(), 0u);
  EXPECT_EQ(capture.monitor->total_callbacks(), 4u);
  EXPECT_EQ(capture.monitor->dropped_callbacks(), 0u);
}

TEST(DataCallback, AFullChannelHoldsAudioBackAndHandsItOnJoinedToTheNextBuffer) {
  testing::LogCapture logs;
  Capture capture(1);
  auto cb = capture.callback<float>();
  auto& rx = capture.channel.second;
  const float one[] = {0.5f, 0.5f};
  const float two[] = {0.25f, 0.25f};
  const float three[] = {0.75f, 0.75f};

  cb(std::span<const float>(one));                              // queued
  for (int i = 0; i < 3; ++i) cb(std::span<const float>(two));  // held back, one burst
  // The counter moves when buffers_held() is 1, which holds for the first of the three held
  // buffers, so it counts bursts and not buffers.
  EXPECT_EQ(capture.stats->overruns.load(), 1u);
  EXPECT_EQ(count_containing(logs, "overrun"), 0u) << "logged when the burst ends";
  EXPECT_EQ(*rx.try_recv(), (Frame{0.5f, 0.5f}));
  // The read above freed the single slot: 3 held buffers of 2 samples and this one's 2 leave as
  // one frame of 8.
  cb(std::span<const float>(three));  // the held audio goes out with it, in order
  EXPECT_EQ(*rx.try_recv(), (Frame{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f}));
  EXPECT_EQ(count_containing(logs,
                             "HOST audio callback overrun: the frame channel was full, 3 "
                             "buffers held back and delivered late, 0 samples dropped"),
            1u);
  EXPECT_EQ(capture.stats->buffers_dropped.load(), 0u);
  EXPECT_EQ(capture.monitor->dropped_callbacks(), 0u);
  EXPECT_FALSE(capture.monitor->failed());
}

TEST(DataCallback, BeyondTheHoldBackBoundTheOldestAudioGoesAndOneEventPerCriticalEpisode) {
  testing::LogCapture logs;
  IntegrityConfig integrity;
  integrity.max_consecutive_drops = 3;
  integrity.max_drop_rate = 1.0;  // only the consecutive rule decides here
  Capture capture(1, integrity);
  auto cb = capture.callback<float>();
  const float one[] = {0.5f};
  const float two[] = {0.25f, 0.25f};
  const float three[] = {0.75f, 0.75f};

  cb(std::span<const float>(one));  // queued
  // Held back up to the bound (2^20 samples); each buffer past it gives up the oldest audio.
  const std::vector<float> big((std::size_t{1} << 20) - 2, 0.1f);
  cb(std::span<const float>(big));  // held
  cb(std::span<const float>(two));  // held: exactly at the bound
  EXPECT_EQ(capture.stats->buffers_dropped.load(), 0u);
  // Each two-sample buffer pushes out the two oldest samples, 4 x 2 = 8 in all. Drop 3 reaches the
  // threshold and is reported; drop 4 fails too but finds critical_reported set.
  for (int i = 0; i < 4; ++i) cb(std::span<const float>(three));  // drops 1..4, 3..4 critical
  EXPECT_EQ(capture.stats->buffers_dropped.load(), 4u);
  EXPECT_EQ(capture.stats->samples_dropped.load(), 8u);
  EXPECT_TRUE(capture.monitor->failed());
  ASSERT_EQ(capture.events->emitted().size(), 1u);
  EXPECT_EQ(capture.events->emitted()[0],
            (RecordedCaptureEvents::Emitted{
                "Data integrity issue detected: Consecutive drops reached threshold: 3/3. Please "
                "stop the recording.",
                "RECORDING_FAILED"}));
  EXPECT_EQ(count_containing(logs,
                             "Critical data loss detected in HOST audio callback: "
                             "Consecutive drops reached threshold: 3/3"),
            1u);

  // Delivery resumes and ends the episode: what is held goes out whole and in order.
  EXPECT_EQ(*capture.channel.second.try_recv(), Frame{0.5f});
  cb(std::span<const float>(one));
  const auto held = *capture.channel.second.try_recv();
  // Shift binds tighter than |, so this is 2^20 + 1: the full hold-back plus the new sample.
  ASSERT_EQ(held.size(), std::size_t{1} << 20 | 1);
  EXPECT_EQ(held.front(), 0.1f) << "8 of the big buffer's samples were given up";
  // The last 13 samples are the tail of the big buffer (2), the 0.25 pair (2), four 0.75 pairs (8)
  // and the new sample (1).
  EXPECT_EQ(std::vector<float>(held.end() - 13, held.end()),
            (std::vector<float>{0.1f, 0.1f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f,
                                0.75f, 0.75f, 0.5f}));
  EXPECT_EQ(count_containing(logs, "buffers held back and delivered late, 8 samples dropped"), 1u);
}

TEST(DataCallback, WithoutEventsACriticalLossIsOnlyLoggedAndWarningsSayNothing) {
  testing::LogCapture logs;
  IntegrityConfig integrity;
  integrity.max_consecutive_drops = 4;
  integrity.max_drop_rate = 1.0;
  Capture capture(1, integrity);
  auto cb = capture.callback<float>(false);
  const std::vector<float> big(std::size_t{1} << 20, 0.1f);
  const float x[] = {1.0f};
  cb(std::span<const float>(x));                              // queued
  // big has 2^20 samples and fills the bound alone, so each one-sample buffer that follows gives
  // up one sample.
  cb(std::span<const float>(big));                            // held, at the bound
  for (int i = 0; i < 5; ++i) cb(std::span<const float>(x));  // drop 3 warns, 4 fails
  EXPECT_TRUE(capture.events->emitted().empty());
  EXPECT_EQ(count_containing(logs, "Critical data loss detected"), 1u);
  // Any verdict other than a failure returns from frame_dropped before it logs.
  EXPECT_EQ(count_containing(logs, "Consecutive drops 3"), 0u);
}

TEST(DataCallback, ClosedChannelIsLoggedOnceAndNeverCountedAsADrop) {
  testing::LogCapture logs;
  Capture capture;
  auto cb = capture.callback<std::int16_t>();
  { auto gone = std::move(capture.channel.second); }
  // The receiver was moved into a variable that ended with its block, so the channel is closed
  // from here on.
  const std::int16_t x[] = {1, 2};
  for (int i = 0; i < 3; ++i) cb(std::span<const std::int16_t>(x));
  EXPECT_EQ(count_containing(logs, "Audio send channel closed, stopping audio processing."), 1u);
  EXPECT_EQ(capture.stats->callbacks.load(), 3u);
  EXPECT_EQ(capture.stats->buffers_converted.load(), 3u);
  EXPECT_EQ(capture.stats->buffers_dropped.load(), 0u);
  // A refused buffer is counted as converted before it is offered, but is reported to the monitor
  // neither as a success nor as a drop.
  EXPECT_EQ(capture.monitor->total_callbacks(), 0u);
}

}  // namespace
}  // namespace tavio::app::audio
