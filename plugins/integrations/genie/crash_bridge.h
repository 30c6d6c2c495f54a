#pragma once
// The Genie client's crash reports (messages with tags, session breadcrumbs) handed to the
// application's crash-report client.

#include <memory>

#include "plugins/integrations/genie/api/crash_reports.h"

namespace tavio::shell {
class CrashReportClient;
}

namespace tavio::genie {

// Null when `client` is null.
std::shared_ptr<CrashReports> crash_reports_through(
    std::shared_ptr<shell::CrashReportClient> client);

}  // namespace tavio::genie
