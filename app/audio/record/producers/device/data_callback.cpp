/*
 * Handles the outcomes of an offered buffer that go beyond plain delivery: it logs them, counts
 * drops and turns the monitor's verdict into one report per loss episode.
 */
#include "app/audio/record/producers/device/data_callback.h"

#include <fmt/format.h>

#include "app/audio/record/producers/device/producer_log.h"
#include "app/audio/record/record_error.h"
#include "base/log.h"

namespace tavio::app::audio::detail {

void frame_channel_closed(DataCallbackContext& context) {
  // exchange returns the old value, so the first refused buffer logs and later ones do not.
  if (!context.channel_closed_logged.exchange(true)) {
    TAVIO_INFO(kDeviceProducerTarget, "Audio send channel closed, stopping audio processing.");
  }
}

void burst_began(DataCallbackContext& context) { context.stats->overruns.fetch_add(1); }

void burst_ended(const HoldBackBurst& burst) {
  TAVIO_WARN(kDeviceProducerTarget,
             "{} audio callback overrun: the frame channel was full, {} buffers held back and "
             "delivered late, {} samples dropped",
             kAudioBackendName, burst.buffers_held, burst.samples_dropped);
}

void frame_dropped(DataCallbackContext& context, std::uint64_t samples) {
  // One call adds one dropped buffer, however many samples were given up.
  context.stats->buffers_dropped.fetch_add(1);
  context.stats->samples_dropped.fetch_add(samples);
  auto verdict = context.integrity_monitor->record_drop();
  auto* failed = std::get_if<IntegrityStatus::Failed>(&verdict.value);
  if (failed == nullptr) {
    context.critical_reported = false;
    return;
  }
  // The first failed verdict sets the flag and goes on to report; repeats return here until a
  // delivery or a milder verdict clears it.
  if (std::exchange(context.critical_reported, true)) return;
  TAVIO_ERROR(kDeviceProducerTarget, "Critical data loss detected in {} audio callback: {}",
              kAudioBackendName, failed->reason);
  if (context.events) {
    context.events->emit_error(
        fmt::format("Data integrity issue detected: {}. Please stop the recording.",
                    failed->reason),
        "RECORDING_FAILED");
  }
}

}  // namespace tavio::app::audio::detail
