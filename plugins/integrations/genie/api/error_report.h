#pragma once
// The report a Genie command makes once when its operation has finally failed.

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

class CrashReports;

// Logs the error on "genie::soap" at ERROR; API and network failures also go to the
// crash-report service when one is given.
void report_genie_error(const GenieError& error, CrashReports* crash_reports);

}  // namespace tavio::genie
