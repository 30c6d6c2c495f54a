#include "app/audio/windows_audio_sessions/debug_text.h"

namespace tavio::app::audio {

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted_text(*value) + ")" : "None";
}

}  // namespace tavio::app::audio
