#pragma once
// One capture run of a process-loopback producer, on its capture thread: opens the loopback
// client of the process tree, then reads packets and sends them on in chunks of 1,920 samples
// (20 ms of 48 kHz stereo) while the producer's capture_running flag is set. A chunk the frame
// channel has no room for is held back and goes out with the next one, as the microphone's
// audio does; only audio beyond the hold-back bound is dropped. Only set-up
// failures are returned; every way out after the start is a success, its cause in the log
// (and, for a critical data loss, in the "ERROR" event).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "app/audio/record/capture_events.h"
#include "app/audio/record/frame.h"
#include "app/audio/record/frame_hold_back.h"
#include "app/audio/record/integrity_monitor.h"
#include "app/audio/record/record_error.h"
#include "app/audio/record/writer_stats.h"
#include "platform/audio/process_loopback.h"

namespace tavio::app::audio {

inline constexpr std::size_t kLoopbackChunkSamples = 1920;
inline constexpr std::chrono::milliseconds kLoopbackEventWait{100};
// Activation has no deadline of its own on every platform: a Pause or Stop waiting for the
// capture thread must not hang behind it.
inline constexpr std::chrono::milliseconds kLoopbackActivationTimeout{5000};

struct LoopbackCaptureContext {
  std::uint32_t process_id = 0;
  std::optional<std::uint64_t> start_time;
  std::shared_ptr<platform::audio::ProcessLoopbackClient> client;
  std::shared_ptr<std::atomic<bool>> capture_running;
  FrameSender frame_sender;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity_monitor;
  CaptureEventsPtr events;  // null: no "ERROR" event
  std::shared_ptr<std::atomic<bool>> channel_closed_reported;
  std::chrono::milliseconds activation_timeout = kLoopbackActivationTimeout;
  std::size_t max_held_samples = kMaxHeldBackSamples;
};

// The set-up failure's text for the stage that failed.
RecordError loopback_setup_error(const platform::audio::LoopbackSetupFailure& failure);

std::expected<void, RecordError> process_loopback_capture(LoopbackCaptureContext context);

}  // namespace tavio::app::audio
