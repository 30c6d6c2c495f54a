#include "app/audio/record/integrity_monitor.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"

namespace tavio::app::audio {

namespace {

constexpr std::string_view kTarget = "app::audio::record::integrity";

std::chrono::nanoseconds steady_now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace

IntegrityMonitor::IntegrityMonitor(IntegrityConfig config)
    : IntegrityMonitor(config, steady_now) {}

IntegrityMonitor::IntegrityMonitor(IntegrityConfig config, MonotonicNow now)
    : config_(config), now_(std::move(now)), started_at_(now_()) {
  window_start_ns_ = elapsed_ns();
}

std::uint64_t IntegrityMonitor::elapsed_ns() const {
  const auto elapsed = now_() - started_at_;
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

double IntegrityMonitor::window_rate() const {
  const std::uint64_t callbacks = window_callbacks_.load();
  if (callbacks == 0) return 0.0;
  return static_cast<double>(window_drops_.load()) / static_cast<double>(callbacks);
}

void IntegrityMonitor::record_success() {
  total_callbacks_.fetch_add(1);
  window_callbacks_.fetch_add(1);
  consecutive_drops_.store(0);
  failure_logged_.store(false);
  if (grace_started_ns_.load() == 0) return;
  if (window_rate() < config_.max_drop_rate) {
    grace_started_ns_.store(0);
    TAVIO_INFO(kTarget, "Data integrity restored to normal, canceling grace period");
  }
}

IntegrityStatus IntegrityMonitor::fail(std::string reason, std::string_view log_suffix) {
  // Every further drop of the episode fails again; its line is written once.
  if (!failure_logged_.exchange(true)) TAVIO_ERROR(kTarget, "{}{}", reason, log_suffix);
  failed_.store(true);
  return {IntegrityStatus::Failed{std::move(reason)}};
}

IntegrityStatus IntegrityMonitor::record_drop() {
  total_callbacks_.fetch_add(1);
  dropped_callbacks_.fetch_add(1);
  window_callbacks_.fetch_add(1);
  window_drops_.fetch_add(1);
  const std::uint64_t n = consecutive_drops_.fetch_add(1) + 1;

  if (n >= config_.max_consecutive_drops) {
    return fail(
        fmt::format("Consecutive drops reached threshold: {}/{}", n, config_.max_consecutive_drops),
        "");
  }

  const std::uint64_t now = elapsed_ns();
  const auto window = static_cast<std::uint64_t>(config_.window.count());
  if (now - window_start_ns_.load() > window) {
    window_start_ns_.store(now);
    window_callbacks_.store(0);
    window_drops_.store(0);
  }

  const double rate = window_rate();
  if (!(rate > config_.max_drop_rate)) {
    failure_logged_.store(false);
    if (n > config_.max_consecutive_drops / 2) {
      return {IntegrityStatus::Warning{fmt::format("Consecutive drops {}", n)}};
    }
    return {IntegrityStatus::Healthy{}};
  }

  const std::uint64_t grace_now = elapsed_ns();
  const std::uint64_t grace_started = grace_started_ns_.load();
  if (grace_started == 0) {
    // 0 marks "no grace period": a grace period starting at the monitor's first instant is
    // kept as 1 ns so that it still counts as running.
    grace_started_ns_.store(std::max<std::uint64_t>(grace_now, 1));
    TAVIO_WARN(kTarget, "Drop rate exceeded threshold: {:.3f}% > {:.3f}%, starting {}s grace period",
               rate * 100.0, config_.max_drop_rate * 100.0,
               std::chrono::duration_cast<std::chrono::seconds>(config_.grace_period).count());
    return {IntegrityStatus::GracePeriodStarted{}};
  }
  if (grace_now - grace_started <= static_cast<std::uint64_t>(config_.grace_period.count())) {
    return {IntegrityStatus::Warning{"During grace period, drop rate continues to be too high"}};
  }
  return fail(fmt::format("Grace period ended, drop rate still too high: {:.3f}%", rate * 100.0),
              ", data integrity severely compromised");
}

}  // namespace tavio::app::audio
