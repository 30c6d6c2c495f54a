#pragma once
// A Wi-Fi network name made safe for a file name: ASCII letters, digits and "-" kept, every
// other character (by code point) replaced by one "_".

#include <string>
#include <string_view>

namespace tavio::quorvelle::protocol {

std::string sanitize_profile_file_name(std::string_view network_name);

}  // namespace tavio::quorvelle::protocol
