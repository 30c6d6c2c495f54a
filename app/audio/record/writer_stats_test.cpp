/*
 * Takes one snapshot of untouched statistics and one after known input, and compares the derived
 * values with figures worked out by hand.
 */
#include "app/audio/record/writer_stats.h"

#include <gtest/gtest.h>

#include "app/audio/record/integrity_monitor.h"
#include "runtime/runtime.h"

namespace tavio::app::audio {
namespace {

using boost::asio::awaitable;

TEST(WriterStats, SnapshotAveragesTheHistoryAndDerivesTheRates) {
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1}};
  WriterStats stats;
  IntegrityMonitor monitor{IntegrityConfig{}};
  auto empty = rt.block_on([&]() -> awaitable<WriterStatsSnapshot> {
    co_return co_await stats.snapshot(monitor);
  });
  EXPECT_EQ(empty, WriterStatsSnapshot{});  // average 0, drop rate 0, delivery 1

  // The successes come first, so the 5 drops form an unbroken run at the end: consecutive_drops is
  // 5, and 5 of 200 callbacks give a drop rate of 0.025.
  for (int i = 0; i < 195; ++i) monitor.record_success();
  for (int i = 0; i < 5; ++i) (void)monitor.record_drop();
  *stats.latency_history_us.try_lock().value() = {3, 4, 6};
  stats.samples_written = 8192;
  stats.callbacks = 200;
  stats.note_buffer_samples(100);
  // Smaller than the 100 before it, so the peak must stay.
  stats.note_buffer_samples(40);
  auto snapshot = rt.block_on([&]() -> awaitable<WriterStatsSnapshot> {
    co_return co_await stats.snapshot(monitor);
  });
  EXPECT_EQ(snapshot.average_write_latency_us, 4u);  // 13 / 3
  EXPECT_DOUBLE_EQ(snapshot.drop_rate, 0.025);
  EXPECT_DOUBLE_EQ(snapshot.delivery_rate, 0.975);
  EXPECT_EQ(snapshot.consecutive_drops, 5u);
  EXPECT_EQ(snapshot.peak_buffer_samples, 100u);
  EXPECT_EQ(snapshot.samples_written, 8192u);
  EXPECT_EQ(snapshot.callbacks, 200u);
  // Five drops in a row stay within the default integrity limits.
  EXPECT_FALSE(snapshot.integrity_compromised);
}

}  // namespace
}  // namespace tavio::app::audio
