#pragma once
// Sentences added to a capture failure shown to the user when the failure reads as a refused
// permission. Only the UI's message carries them, never a log line or a returned error.

#include <string>
#include <string_view>

namespace tavio::app::audio {

// The failure's text, in any capitalisation, holds "permission denied" or "access denied".
bool reads_as_refused_permission(std::string_view error_text);

std::string humanize_microphone_error(std::string_view error_text);
std::string humanize_speaker_error(std::string_view error_text);

}  // namespace tavio::app::audio
