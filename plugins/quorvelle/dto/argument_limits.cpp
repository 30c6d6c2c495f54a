#include "plugins/quorvelle/dto/argument_limits.h"

#include <fmt/format.h>

#include "base/log.h"

namespace tavio::quorvelle {

std::expected<void, QuorvelleError> check_text_size(std::string_view command,
                                                    std::string_view field, std::string_view text) {
  if (text.size() <= kMaxArgumentTextBytes) return {};
  TAVIO_WARN("quorvelle::commands", "[{}] refused: {} of {} bytes (at most {})", command, field,
             text.size(), kMaxArgumentTextBytes);
  return std::unexpected(QuorvelleError::invalid_argument(
      fmt::format("{} longer than {} bytes", field, kMaxArgumentTextBytes)));
}

}  // namespace tavio::quorvelle
