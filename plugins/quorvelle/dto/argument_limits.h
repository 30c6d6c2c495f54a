#pragma once
// Texts the UI hands the device commands (device ids and names, binding codes, session ids,
// recording folders and names) are far shorter than this in every real use. A longer one is
// refused before it reaches a log line, the credential store, the device manager or the
// recorder.

#include <cstddef>
#include <expected>
#include <string_view>

#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle {

inline constexpr std::size_t kMaxArgumentTextBytes = 256;

// InvalidArgument "<field> longer than 256 bytes" (and a warning naming only the sizes) for a
// text over the limit.
std::expected<void, QuorvelleError> check_text_size(std::string_view command,
                                                    std::string_view field, std::string_view text);

}  // namespace tavio::quorvelle
