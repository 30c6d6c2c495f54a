#include "plugins/integrations/genie/api/operation_reply.h"

#include "base/log.h"
#include "plugins/integrations/genie/models/output_payload.h"

namespace tavio::genie {

std::expected<std::string, GenieError> checked_output(std::string_view payload,
                                                      const ReplyCheck& check) {
  auto reply = read_output_payload(payload, check.output_element);
  if (!reply) return std::unexpected(GenieError::xml_deserialize(reply.error()));
  if (reply->error != 0) {
    TAVIO_ERROR(check.target, "{} failed with error code: {}", check.short_name, reply->error);
    return std::unexpected(
        GenieError::api_error(reply->error, genie_error_message(reply->error, check.operation)));
  }
  return std::move(reply->output);
}

}  // namespace tavio::genie
