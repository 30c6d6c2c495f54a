#pragma once
// The statistics of one capture: counters the producer's audio callbacks and the WAV writer
// update while it runs, and the snapshot the writer returns when it ends.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "runtime/async_mutex.h"

namespace tavio::app::audio {

class IntegrityMonitor;

struct WriterStatsSnapshot {
  std::uint64_t samples_written = 0;
  std::uint64_t buffers_dropped = 0;
  std::uint64_t samples_dropped = 0;
  std::uint64_t overruns = 0;
  std::uint64_t write_errors = 0;
  std::uint64_t peak_buffer_samples = 0;
  std::uint64_t average_write_latency_us = 0;
  std::uint64_t last_callback_bytes = 0;
  std::uint64_t callbacks = 0;
  std::uint64_t buffers_converted = 0;
  std::uint64_t consecutive_drops = 0;
  double drop_rate = 0.0;
  double delivery_rate = 1.0;
  bool integrity_compromised = false;
  friend bool operator==(const WriterStatsSnapshot&, const WriterStatsSnapshot&) = default;
};

struct WriterStats {
  // Write latency of each successful batch, oldest first, at most 1,000 entries (the writer
  // keeps that bound).
  runtime::AsyncMutex<std::vector<std::uint64_t>> latency_history_us;
  std::atomic<std::uint64_t> samples_written{0};
  // Offers that gave audio up, and how many samples they gave up.
  std::atomic<std::uint64_t> buffers_dropped{0};
  std::atomic<std::uint64_t> samples_dropped{0};
  // Bursts in which a channel of the capture was full and audio was held back.
  std::atomic<std::uint64_t> overruns{0};
  std::atomic<std::uint64_t> write_errors{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> peak_buffer_samples{0};
  std::atomic<std::uint64_t> last_callback_bytes{0};
  std::atomic<std::uint64_t> buffers_converted{0};

  // Raises peak_buffer_samples to `samples` if that is larger.
  void note_buffer_samples(std::uint64_t samples);

  // Waits for the history's lock; reads the monitor's counters as they are.
  boost::asio::awaitable<WriterStatsSnapshot> snapshot(const IntegrityMonitor& monitor);
};

}  // namespace tavio::app::audio
