#pragma once
// What the per-process loopback capture loop delegates: the error of a refused stream start
// and its log statements, all under the process-loopback producer's target.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "app/audio/record/frame_hold_back.h"
#include "app/audio/record/record_error.h"

namespace tavio::app::audio {

inline constexpr std::string_view kProcessLoopbackTarget =
    "app::audio::record::producers::process_loopback";

// "Failed to start process loopback stream: " and the layer's own text, as a device error.
RecordError process_loopback_start_error(std::string_view start_failure);

void log_loopback_capture_started(std::uint32_t process_id);
void log_loopback_read_error(std::string_view error);
void log_loopback_critical_data_loss(std::string_view reason);
// Once per burst of held-back chunks, when it ends.
void log_loopback_burst_ended(const HoldBackBurst& burst);
// Writes "Audio channel closed" only for the first capture run of the producer to find the
// frame channel closed (`reported` is the producer's flag, shared by its runs).
void log_loopback_channel_closed(std::atomic<bool>& reported);
void log_loopback_capture_stopped(std::uint32_t process_id);

// The run of consecutive failed packet-size queries of one capture run.
class PacketSizeFailures {
 public:
  // Counts one failure and logs it; true when this was the tenth in a row and the run must end
  // (the error line has then been written too).
  bool failed(std::string_view error);
  void succeeded() { count_ = 0; }
  std::uint32_t count() const { return count_; }

 private:
  std::uint32_t count_ = 0;
};

}  // namespace tavio::app::audio
