#pragma once
// Bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one per maximal ill-formed
// subpart, so that any name a file system or a peer gives can be shown.

#include <string>
#include <string_view>

namespace tavio {

std::string utf8_lossy(std::string_view bytes);

}  // namespace tavio
