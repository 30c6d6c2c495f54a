/*
 * Turns the live counters of a capture into a plain snapshot and keeps the peak buffer size. The
 * counters are loaded one by one, so a snapshot taken while the capture runs is not a single
 * moment in time.
 */
#include "app/audio/record/writer_stats.h"

#include <algorithm>
#include <numeric>

#include "app/audio/record/integrity_monitor.h"

namespace tavio::app::audio {

void WriterStats::note_buffer_samples(std::uint64_t samples) {
  std::uint64_t seen = peak_buffer_samples.load();
  // A failed exchange reloads `seen`, so the loop ends once the stored peak is at least `samples`,
  // even if another thread raised it.
  while (samples > seen && !peak_buffer_samples.compare_exchange_weak(seen, samples)) {
  }
}

boost::asio::awaitable<WriterStatsSnapshot> WriterStats::snapshot(const IntegrityMonitor& monitor) {
  auto history = co_await latency_history_us.lock();
  WriterStatsSnapshot out;
  if (!history->empty()) {
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    const auto sum = std::accumulate(history->begin(), history->end(), std::uint64_t{0});
    out.average_write_latency_us = sum / history->size();
  }
  out.samples_written = samples_written.load();
  out.buffers_dropped = buffers_dropped.load();
  out.samples_dropped = samples_dropped.load();
  out.overruns = overruns.load();
  out.write_errors = write_errors.load();
  out.peak_buffer_samples = peak_buffer_samples.load();
  out.last_callback_bytes = last_callback_bytes.load();
  out.callbacks = callbacks.load();
  out.buffers_converted = buffers_converted.load();
  const std::uint64_t total = monitor.total_callbacks();
  const std::uint64_t dropped = monitor.dropped_callbacks();
  out.consecutive_drops = monitor.consecutive_drops();
  out.drop_rate = total == 0 ? 0.0 : static_cast<double>(dropped) / static_cast<double>(total);
  // The two counts are read separately, so drops recorded in between can push the rate above 1;
  // the floor keeps delivery from going negative.
  out.delivery_rate = std::max(1.0 - out.drop_rate, 0.0);
  out.integrity_compromised = monitor.failed();
  co_return out;
}

}  // namespace tavio::app::audio
