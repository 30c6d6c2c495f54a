#pragma once
// Plugin "genie": the web UI's bridge to a practice's Genie server through its SOAP web
// service. Twelve commands; the setup hook registers GenieState (no client); at exit a stored
// client's session is closed, bounded by a short limit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace tavio::shell {
class CrashReportClient;
}

namespace tavio::genie {

// The namespace the Genie web service declares for its operations. It belongs to the practice's
// installation, so it is configuration (TAVIO_GENIE_NAMESPACE); this placeholder is the default.
inline constexpr std::string_view kGenieNamespace = "http://genie.example/namespace/default";

struct GeniePluginOptions {
  std::string xmlns = std::string(kGenieNamespace);
  // Where failed connections, failed operations and session renewals are reported (may be null).
  std::shared_ptr<shell::CrashReportClient> crash_client;
  // How long closing a session nobody uses any more may take.
  std::chrono::milliseconds close_limit{3000};
  // Where the local Genie client's link file is; empty: database_shortcut_path.
  std::function<std::optional<std::filesystem::path>()> link_file;
};

std::unique_ptr<shell::Plugin> genie_plugin_init(GeniePluginOptions options = {});

}  // namespace tavio::genie
