#include "plugins/integrations/genie/api/output.h"

#include "plugins/integrations/genie/api/base64.h"
#include "plugins/integrations/genie/api/text.h"

namespace tavio::genie {

std::expected<std::string, GenieError> decode_output_blob(std::string_view text) {
  auto bytes = base64_decode_strict(text);
  if (!bytes) return std::unexpected(GenieError::base64_decode(bytes.error()));
  if (auto bad = utf8_error(*bytes)) {
    return std::unexpected(GenieError::invalid_utf8_response(*bad, std::move(*bytes)));
  }
  return std::move(*bytes);
}

}  // namespace tavio::genie
