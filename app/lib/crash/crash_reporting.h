#pragma once
// Crash reporting for the whole process: the client (events, breadcrumbs) and the
// out-of-process reporter, which is this same program started again with
// "--crash-reporter-server" and a socket name.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/crash/crash_client.h"

namespace tavio::app::crash {

inline constexpr std::string_view kCrashReporterSwitch = "--crash-reporter-server";

struct CrashReportingOptions {
  std::vector<std::string> args;               // this process's arguments (program first)
  std::string executable;  // what is started as the reporter; empty: this program
  std::chrono::milliseconds connect_limit{3000};
  std::chrono::milliseconds ack_limit{5000};
};

// The connection to the reporter, made in the background so start-up does not wait for the
// reporter to load and listen.
class ReporterLink;

// Held by start-up for the life of the process.
struct CrashGuard {
  std::shared_ptr<CrashClient> client;
  pid_t reporter_pid = -1;  // -1: running without the out-of-process reporter
  std::shared_ptr<ReporterLink> link;

  // True once crashes reach the reporter; waits up to `limit` for a connection under way.
  bool wait_for_reporter(std::chrono::milliseconds limit) const;
};

// The socket name after the switch, when this process was started as the reporter.
std::optional<std::string> crash_reporter_socket_arg(std::span<const std::string> args);

// Folders whose paths reports keep (the product's own data, configuration and log folders).
std::vector<std::filesystem::path> product_folders();
// Where stored crash reports wait to be sent.
std::filesystem::path crash_reports_dir();

// Starts the client and the reporter (returning before the reporter listens; a crash before it
// is connected ends the process without a minidump). In the reporter process itself this serves the parent
// and ends the process with exit code 0; it never returns there. An endpoint that is not a
// crash-report address ends the process with 101 (the built-in one always is). A reporter
// that cannot be started leaves the client working without minidumps.
CrashGuard init_crash_reporting(std::string_view endpoint, CrashReportingOptions options);

}  // namespace tavio::app::crash
