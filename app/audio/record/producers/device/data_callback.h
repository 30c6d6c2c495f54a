#pragma once
// The data callback of a device capture stream, one instance per sample type. It runs on the
// device layer's stream thread for every captured buffer: converts it to a float frame, offers
// the frame to the frame channel without waiting (a full channel holds it back for the next
// buffer; only audio beyond the hold-back bound is dropped), keeps the statistics and reports
// the buffer to the integrity monitor. It never stops the stream.

#include <atomic>
#include <memory>
#include <span>

#include "app/audio/record/capture_events.h"
#include "app/audio/record/frame.h"
#include "app/audio/record/frame_hold_back.h"
#include "app/audio/record/integrity_monitor.h"
#include "app/audio/record/writer_stats.h"
#include "platform/audio/sample_convert.h"
#include "platform/audio/sample_format.h"

namespace tavio::app::audio {

// Owned by one stream's data callback.
struct DataCallbackContext {
  CaptureEventsPtr events;  // null: failures are only logged
  std::shared_ptr<WriterStats> stats;
  FrameSender frame_sender;
  std::shared_ptr<IntegrityMonitor> integrity_monitor;
  std::atomic<bool> channel_closed_logged{false};
  // Set while a critical data loss has been reported and not yet ended (by a delivered buffer
  // or a verdict that is no longer a failure), so one episode gives one log line and one event.
  bool critical_reported = false;
  FrameHoldBack hold_back{};
};

namespace detail {
// The paths off the common one: a refused frame, held-back audio given up, a burst of
// held-back buffers that began or ended.
void frame_channel_closed(DataCallbackContext& context);
void frame_dropped(DataCallbackContext& context, std::uint64_t samples);
void burst_began(DataCallbackContext& context);
void burst_ended(const HoldBackBurst& burst);
}  // namespace detail

template <platform::audio::Sample T>
void device_capture_data_callback(DataCallbackContext& context, std::span<const T> samples) {
  context.stats->callbacks.fetch_add(1);
  Frame frame(samples.size());
  platform::audio::decode_samples(samples, std::span<float>(frame));
  context.stats->buffers_converted.fetch_add(1);
  context.stats->last_callback_bytes.store(samples.size() * sizeof(float));

  const auto offered = context.hold_back.offer(context.frame_sender, std::move(frame));
  if (offered.dropped_now > 0) detail::frame_dropped(context, offered.dropped_now);
  switch (offered.outcome) {
    case FrameHoldBack::Outcome::sent:
      context.integrity_monitor->record_success();
      context.critical_reported = false;
      if (offered.ended_burst) detail::burst_ended(*offered.ended_burst);
      break;
    case FrameHoldBack::Outcome::held:
      if (context.hold_back.buffers_held() == 1) detail::burst_began(context);
      break;
    case FrameHoldBack::Outcome::closed:
      detail::frame_channel_closed(context);
      break;
  }
}

}  // namespace tavio::app::audio
