#pragma once
// The reply side most facade operations share: read the code and the output parameter, and
// turn a non-zero code into its logged ApiError.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

struct ReplyCheck {
  GenieOperation operation;
  std::string_view target;      // the operation's log target
  std::string_view short_name;  // e.g. "SearchPatients"
  std::string_view output_element;
};

// Nothing on code 0; otherwise the operation's ApiError, logged at ERROR under `target` as
// "<what> failed with error code: <code>".
std::expected<void, GenieError> check_result_code(std::int32_t code, GenieOperation operation,
                                                  std::string_view target, std::string_view what);

// The output parameter's text on code 0; XmlDeserialize for an unreadable payload; ApiError
// (logged at ERROR as "<short name> failed with error code: <code>") for any other code.
std::expected<std::string, GenieError> checked_output(std::string_view payload,
                                                      const ReplyCheck& check);

}  // namespace tavio::genie
