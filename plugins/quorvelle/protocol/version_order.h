#pragma once
// Order of dotted firmware version texts: parts compared as unsigned numbers when both are
// numbers, else as bytes; a missing part counts as "0".

#include <compare>
#include <string_view>

namespace tavio::quorvelle::protocol {

std::strong_ordering firmware_version_cmp(std::string_view a, std::string_view b);

}  // namespace tavio::quorvelle::protocol
