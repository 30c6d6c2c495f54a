#pragma once

#include <string>
#include <string_view>

namespace tavio::platform::audio::linux_backend {

// `bytes` as UTF-8, every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tavio::platform::audio::linux_backend
