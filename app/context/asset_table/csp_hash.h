#pragma once
// The content-security-policy source that allows one script or style by content:
// "'sha256-" + Base64 (standard alphabet, padded) of the SHA-256 digest + "'".

#include <string>
#include <string_view>

namespace tavio::app::context {

std::string csp_sha256_source(std::string_view content);

}  // namespace tavio::app::context
