#pragma once
// Decoding of an output BLOB: strict base64, then the bytes must be UTF-8.

#include <expected>
#include <string>
#include <string_view>

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

// Base64Decode or InvalidUtf8Response on failure; otherwise the output document's text.
std::expected<std::string, GenieError> decode_output_blob(std::string_view text);

}  // namespace tavio::genie
