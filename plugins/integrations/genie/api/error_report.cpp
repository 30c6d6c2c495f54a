/*
 * Turns a failure into one log line and, for API and network errors, one crash-report message with
 * the same text. The error's kind picks the wording.
 */
#include "plugins/integrations/genie/api/error_report.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/genie/api/crash_reports.h"

namespace tavio::genie {

void report_genie_error(const GenieError& error, CrashReports* crash_reports) {
  switch (error.kind()) {
    case GenieError::Kind::ApiError: {
      auto code = error.api_code().value_or(0);
      // Uses detail() because message() would add a second prefix with the code.
      auto text = fmt::format("Genie API error (code: {}): {}", code, error.detail());
      // Has to come before the capture call, which moves text away.
      TAVIO_ERROR("genie::soap", "{}", text);
      if (crash_reports != nullptr) {
        crash_reports->capture_message(CrashLevel::error, std::move(text),
                                       {{"genie.error_code", std::to_string(code)}});
      }
      return;
    }
    case GenieError::Kind::Network: {
      auto text = "Genie HTTP request error: " + error.detail();
      TAVIO_ERROR("genie::soap", "{}", text);
      if (crash_reports != nullptr) {
        crash_reports->capture_message(CrashLevel::error, std::move(text), {});
      }
      return;
    }
    default:
      TAVIO_ERROR("genie::soap", "Genie operation error: {}", error.message());
      return;
  }
}

}  // namespace tavio::genie
