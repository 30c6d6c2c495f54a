#include "app/audio/capture_devices/permission_hints.h"

#include "base/unicode_case.h"

namespace tavio::app::audio {

using unicode::to_lower_full;

bool reads_as_refused_permission(std::string_view error_text) {
  const std::string lower = to_lower_full(error_text);
  return lower.find("permission denied") != std::string::npos ||
         lower.find("access denied") != std::string::npos;
}

std::string humanize_microphone_error(std::string_view error_text) {
  std::string out(error_text);
  if (reads_as_refused_permission(error_text)) {
    out += ". Enable microphone access in system settings.";
  }
  return out;
}

std::string humanize_speaker_error(std::string_view error_text) {
  std::string out(error_text);
  if (reads_as_refused_permission(error_text) ||
      error_text.find("NotAllowedError") != std::string_view::npos) {
    out += ". Enable system audio access in settings or run as administrator.";
  }
  return out;
}

}  // namespace tavio::app::audio
