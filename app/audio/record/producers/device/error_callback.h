#pragma once
// The error callback of a device capture stream, one for every sample type. It only reports:
// one error line, and the "ERROR" event classified as a permission, device-lost or device
// error, with a settings hint for a refused permission. The stream goes on as it is.

#include <string>
#include <string_view>

#include "app/audio/record/capture_events.h"
#include "platform/audio/audio_error.h"

namespace tavio::app::audio {

struct StreamErrorContext {
  CaptureEventsPtr events;  // null: only the log line
  std::string device_name;
  std::string_view source_label;  // "microphone" or "system audio"
};

// What the UI is told of one stream error.
struct StreamErrorReport {
  std::string message;  // the error text, with the hint for a refused permission
  std::string_view error_code;
};

StreamErrorReport classify_stream_error(std::string_view error_text, std::string_view source_label,
                                        std::string_view device_name);

void device_capture_error_callback(const StreamErrorContext& context,
                                   const platform::audio::AudioError& error);

}  // namespace tavio::app::audio
