#pragma once
// Plugin "crash-report": the pages' bridge to the crash-report client (configured by
// start-up). Commands: breadcrumb {breadcrumb}, envelope {envelope}, event {event}; each hands
// its JSON value to the client.

#include <memory>
#include <nlohmann/json.hpp>

#include "shell/plugin.h"

namespace tavio::shell {

class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;
  virtual void add_breadcrumb(const nlohmann::json& breadcrumb) = 0;
  virtual void send_envelope(const nlohmann::json& envelope) = 0;
  virtual void capture_event(const nlohmann::json& event) = 0;
};

std::unique_ptr<Plugin> make_crash_report_plugin(std::shared_ptr<CrashReportClient> client);

}  // namespace tavio::shell
