#pragma once
// Strict standard base64 (RFC 4648): standard alphabet, canonical "=" padding, zero unused
// bits, nothing else (no white space, no line breaks).

#include <expected>
#include <string>
#include <string_view>

namespace tavio::genie {

// The decoded bytes, or an error text naming the offending position.
std::expected<std::string, std::string> base64_decode_strict(std::string_view text);

}  // namespace tavio::genie
