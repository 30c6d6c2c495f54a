/*
 * Adapts the plugin's crash-report interface to the JSON that the shell's client accepts. Messages
 * become events and breadcrumbs become flat objects, and both take their level word from the same
 * function. The adapter holds a shared pointer, so the client lives at least as long as the
 * reports made from it.
 */
#include "plugins/integrations/genie/crash_bridge.h"

#include <nlohmann/json.hpp>

#include "shell/plugins/crash_report.h"

namespace tavio::genie {
namespace {

std::string_view level_name(CrashLevel level) {
  switch (level) {
    case CrashLevel::info:
      return "info";
    case CrashLevel::warning:
      return "warning";
    case CrashLevel::error:
      return "error";
  }
  // Reached only when the value matches none of the cases above; it is then reported as an error.
  return "error";
}

class ClientCrashReports final : public CrashReports {
 public:
  explicit ClientCrashReports(std::shared_ptr<shell::CrashReportClient> client)
      : client_(std::move(client)) {}

  void capture_message(CrashLevel level, std::string message, std::vector<CrashTag> tags) override {
    nlohmann::json event = {
        {"level", level_name(level)}, {"logger", "genie::plugin"}, {"message", message}};
    // Indexing `event["tags"]` creates the key, so a message without tags must not get that far.
    // When two tags have the same key, the later value replaces the earlier one.
    if (!tags.empty()) {
      auto& out = event["tags"];
      for (auto& tag : tags) out[tag.key] = std::move(tag.value);
    }
    client_->capture_event(event);
  }

  void add_breadcrumb(std::string category, CrashLevel level, std::string message) override {
    client_->add_breadcrumb({{"category", std::move(category)},
                             {"level", level_name(level)},
                             {"message", std::move(message)},
                             {"type", "default"}});
  }

 private:
  std::shared_ptr<shell::CrashReportClient> client_;
};

}  // namespace

std::shared_ptr<CrashReports> crash_reports_through(
    std::shared_ptr<shell::CrashReportClient> client) {
  if (!client) return nullptr;
  return std::make_shared<ClientCrashReports>(std::move(client));
}

}  // namespace tavio::genie
