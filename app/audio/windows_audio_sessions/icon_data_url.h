#pragma once

#include <optional>
#include <string>

#include "platform/audio/sessions.h"

namespace tavio::app::audio {

// "data:image/png;base64," and the standard, padded base64 of the image as PNG; nothing when
// it cannot be encoded.
std::optional<std::string> icon_data_url(const platform::audio::RgbaImage& image);

}  // namespace tavio::app::audio
