/*
 * Holds the wording of the process-loopback log lines and of the start error, along with two small
 * pieces of state: a count of failed size queries that tells the capture loop when to give up, and
 * a caller-owned flag that keeps the channel-closed line from repeating.
 */
#include "app/audio/record/producers/process_loopback/process_loopback_log.h"

#include <fmt/format.h>

#include "base/log.h"

namespace tavio::app::audio {

RecordError process_loopback_start_error(std::string_view start_failure) {
  return RecordError::device_error(fmt::format("Failed to start process loopback stream: {}",
                                               start_failure));
}

void log_loopback_capture_started(std::uint32_t process_id) {
  TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Capture started for process {}",
             process_id);
}

bool PacketSizeFailures::failed(std::string_view error) {
  ++count_;
  TAVIO_WARN(kProcessLoopbackTarget,
             "[Process Loopback] get_next_packet_size error ({} consecutive): {}", count_, error);
  // The first nine failures let the capture go on; the tenth logs the error and returns true, on
  // which the loop breaks.
  if (count_ <= 9) return false;
  TAVIO_ERROR(kProcessLoopbackTarget,
              "[Process Loopback] Too many consecutive get_next_packet_size errors ({}), stopping "
              "capture",
              count_);
  return true;
}

void log_loopback_read_error(std::string_view error) {
  TAVIO_WARN(kProcessLoopbackTarget, "[Process Loopback] Read error: {}", error);
}

void log_loopback_critical_data_loss(std::string_view reason) {
  TAVIO_ERROR(kProcessLoopbackTarget, "[Process Loopback] Critical data loss: {}", reason);
}

void log_loopback_burst_ended(const HoldBackBurst& burst) {
  TAVIO_WARN(kProcessLoopbackTarget,
             "[Process Loopback] Overrun: the frame channel was full, {} chunks held back and "
             "delivered late, {} samples dropped",
             burst.buffers_held, burst.samples_dropped);
}

void log_loopback_channel_closed(std::atomic<bool>& reported) {
  // The exchange sets the flag and returns its old value in one atomic step, so of several callers
  // sharing it only the first writes the line.
  if (!reported.exchange(true)) {
    TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Audio channel closed");
  }
}

void log_loopback_capture_stopped(std::uint32_t process_id) {
  TAVIO_INFO(kProcessLoopbackTarget, "[Process Loopback] Capture stopped for process {}",
             process_id);
}

}  // namespace tavio::app::audio
