#include "plugins/integrations/genie/api/operation_reply.h"

#include "base/log.h"
#include "base/try.h"
#include "plugins/integrations/genie/models/output_payload.h"

namespace tavio::genie {

std::expected<void, GenieError> check_result_code(std::int32_t code, GenieOperation operation,
                                                  std::string_view target, std::string_view what) {
  if (code == 0) return {};
  TAVIO_ERROR(target, "{} failed with error code: {}", what, code);
  return std::unexpected(GenieError::api_error(code, genie_error_message(code, operation)));
}

std::expected<std::string, GenieError> checked_output(std::string_view payload,
                                                      const ReplyCheck& check) {
  auto reply = read_output_payload(payload, check.output_element);
  if (!reply) return std::unexpected(GenieError::xml_deserialize(reply.error()));
  TAVIO_TRY(check_result_code(reply->error, check.operation, check.target, check.short_name));
  return std::move(reply->output);
}

}  // namespace tavio::genie
