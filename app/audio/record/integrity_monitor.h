#pragma once
// The drop accounting of one capture. The producer reports every buffer it offered to the
// frame channel: delivered (record_success) or dropped because the channel was full
// (record_drop, which judges whether the recording has lost too much). Lock-free, so the
// audio thread may call it; the writer reads the public counters from elsewhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

struct IntegrityStatus {
  struct Healthy {
    friend bool operator==(const Healthy&, const Healthy&) = default;
  };
  struct Warning {
    std::string message;
    friend bool operator==(const Warning&, const Warning&) = default;
  };
  struct GracePeriodStarted {
    friend bool operator==(const GracePeriodStarted&, const GracePeriodStarted&) = default;
  };
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Healthy, Warning, GracePeriodStarted, Failed> value;
  friend bool operator==(const IntegrityStatus&, const IntegrityStatus&) = default;
};

class IntegrityMonitor {
 public:
  // A monotonic reading; the monitor measures everything from its first reading.
  using MonotonicNow = std::function<std::chrono::nanoseconds()>;

  explicit IntegrityMonitor(IntegrityConfig config);
  IntegrityMonitor(IntegrityConfig config, MonotonicNow now);

  void record_success();
  IntegrityStatus record_drop();

  std::uint64_t total_callbacks() const { return total_callbacks_.load(); }
  std::uint64_t dropped_callbacks() const { return dropped_callbacks_.load(); }
  std::uint64_t consecutive_drops() const { return consecutive_drops_.load(); }
  bool failed() const { return failed_.load(); }
  const IntegrityConfig& config() const { return config_; }

 private:
  std::uint64_t elapsed_ns() const;
  double window_rate() const;
  IntegrityStatus fail(std::string reason, std::string_view log_suffix);

  IntegrityConfig config_;
  MonotonicNow now_;
  std::chrono::nanoseconds started_at_;
  std::atomic<std::uint64_t> total_callbacks_{0};
  std::atomic<std::uint64_t> dropped_callbacks_{0};
  std::atomic<std::uint64_t> consecutive_drops_{0};
  std::atomic<std::uint64_t> window_start_ns_{0};
  std::atomic<std::uint64_t> window_callbacks_{0};
  std::atomic<std::uint64_t> window_drops_{0};
  // 0: no grace period runs.
  std::atomic<std::uint64_t> grace_started_ns_{0};
  std::atomic<bool> failed_{false};
  // The current run of failing drops has had its error line.
  std::atomic<bool> failure_logged_{false};
};

}  // namespace tavio::app::audio
