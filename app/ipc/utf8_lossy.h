#pragma once
// Bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one per maximal invalid
// subpart, so any name a file system holds can be shown.

#include <string>
#include <string_view>

namespace tavio::app {

std::string utf8_lossy(std::string_view bytes);

}  // namespace tavio::app
