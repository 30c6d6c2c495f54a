#pragma once

namespace tavio::app::audio {

// The recorder's log target.
inline constexpr const char* kRecorderLog = "app::audio::recorder";

}  // namespace tavio::app::audio
