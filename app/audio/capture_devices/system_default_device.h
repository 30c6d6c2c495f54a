#pragma once
// Replaces the UI's placeholder for "the system's default device" by that device's name.

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/host.h"

namespace tavio::app::audio {

inline constexpr std::string_view kSystemDefaultPlaceholder = "__SYSTEM_DEFAULT__";

// Any name but the exact placeholder comes back unchanged. The placeholder becomes the
// current default device's name, or nothing (open the default, unnamed) when it has none or
// its name cannot be read.
std::optional<std::string> resolve_system_default_device(platform::audio::Host& host,
                                                         std::string_view name, bool is_input);

}  // namespace tavio::app::audio
