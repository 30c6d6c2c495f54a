#include "shell/plugins/crash_report.h"

namespace tavio::shell {
namespace {

using nlohmann::json;

PluginBuilder::CommandHandler forward(std::shared_ptr<CrashReportClient> client, const char* key,
                                      void (CrashReportClient::*method)(const json&)) {
  return [client, key, method](Call call) {
    auto value = call.arg<json>(key);
    if (!value) return (void)call.reject(value.error());
    if (client) ((*client).*method)(*value);
    call.resolve(nullptr);
  };
}

}  // namespace

std::unique_ptr<Plugin> make_crash_report_plugin(std::shared_ptr<CrashReportClient> client) {
  return PluginBuilder("crash-report")
      .command("breadcrumb", forward(client, "breadcrumb", &CrashReportClient::add_breadcrumb))
      .command("envelope", forward(client, "envelope", &CrashReportClient::send_envelope))
      .command("event", forward(client, "event", &CrashReportClient::capture_event))
      .build();
}

}  // namespace tavio::shell
