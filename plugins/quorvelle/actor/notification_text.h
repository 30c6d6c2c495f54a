#pragma once
// The text of one command notification as the device manager reads it: UTF-8 with every
// invalid sequence replaced by U+FFFD, and NUL, CR, LF and space stripped at both ends (other
// white space, such as a tab, stays).

#include <cstdint>
#include <span>
#include <string>

namespace tavio::quorvelle {

std::string decode_notification_text(std::span<const std::uint8_t> bytes);

}  // namespace tavio::quorvelle
