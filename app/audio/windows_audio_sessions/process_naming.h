#pragma once
// Display names of audio-session processes and the order the UI lists them in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/windows_audio_sessions/audio_session_process.h"

namespace tavio::app::audio {

// "chrome.exe" → "Chrome"; an empty executable name → "Process <pid>".
std::string process_display_name(std::string_view exe_name, std::uint32_t pid);

// Names every entry, adds " (PID n)" where a display name is shared, and sorts by the
// lower-cased name (stable; UTF-8 byte order).
std::vector<AudioSessionProcess> name_processes(const std::vector<CachedProcessInfo>& entries);

}  // namespace tavio::app::audio
