/*
 * Turns a stream error into one log line and, when there is an event sink, one classified event
 * for the UI. The log gets the bare error text, while the event gets the classified message, which
 * may carry a settings hint.
 */
#include "app/audio/record/producers/device/error_callback.h"

#include <fmt/format.h>

#include "app/audio/capture_devices/permission_hints.h"
#include "app/audio/record/producers/device/producer_log.h"
#include "app/audio/record/record_error.h"
#include "base/log.h"
#include "base/unicode_case.h"

namespace tavio::app::audio {

StreamErrorReport classify_stream_error(std::string_view error_text, std::string_view source_label,
                                        std::string_view device_name) {
  // Checked first, so a text that matches both groups, such as "permission denied, no longer
  // available.", counts as a permission error.
  if (reads_as_refused_permission(error_text)) {
    return {fmt::format("{}. Enable {} access for '{}' in settings or run as administrator.",
                        error_text, source_label, device_name),
            "AUDIO_PERMISSION_DENIED"};
  }
  // Lower-casing lets the lower-case phrases below match any capitalisation, such as "cable
  // UNPLUGGED".
  const std::string lower = unicode::to_lower_full(error_text);
  if (lower.find("no longer available") != std::string::npos ||
      lower.find("unplugged") != std::string::npos) {
    return {std::string(error_text), "AUDIO_DEVICE_LOST"};
  }
  return {std::string(error_text), "AUDIO_DEVICE_ERROR"};
}

void device_capture_error_callback(const StreamErrorContext& context,
                                   const platform::audio::AudioError& error) {
  const std::string text = error.message();
  TAVIO_ERROR(kDeviceProducerTarget, "[{} audio stream error] for {} '{}': {}", kAudioBackendName,
              context.source_label, context.device_name, text);
  // The log line is already written here, so a null sink loses only the event.
  if (!context.events) return;
  auto report = classify_stream_error(text, context.source_label, context.device_name);
  context.events->emit_error(
      fmt::format("[{} audio stream error]: {}", kAudioBackendName, report.message),
      std::string(report.error_code));
}

}  // namespace tavio::app::audio
