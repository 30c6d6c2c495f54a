#pragma once
// The crash reporter: this same program started with "--crash-reporter-server NAME". It
// listens on NAME in the private socket folder, takes one connection from its parent (same
// user, parent process only), and when the parent reports a fatal signal it reads the
// parent's memory map and stack, stores a crash report in the crash folder and uploads it.
// It ends (exit code 0) when the parent's connection closes.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/lib/crash/crash_client.h"
#include "app/lib/crash/crash_message.h"

namespace tavio::app::crash {

struct ReporterOptions {
  ClientOptions client;
  std::filesystem::path reports_dir;                   // where reports are kept until sent
  std::chrono::milliseconds accept_limit{10'000};      // how long to wait for the parent
};

// Serves one parent; returns the process exit code (0).
int run_crash_reporter_server(const std::string& socket_name, const ReporterOptions& options);

// One mapped file of the crashed process.
struct MappedModule {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t file_offset = 0;
  std::string path;
};

// Parses the lines of /proc/PID/maps.
std::vector<MappedModule> parse_memory_map(const std::string& text);

// The report: what the service receives (frames as module name + offset, registers; no raw
// memory) under "event", and the local record's extras (the stack bytes, base64) under
// "stack".
nlohmann::json build_crash_report(const CrashMessage& message,
                                  const std::vector<MappedModule>& modules,
                                  const std::string& stack_bytes, const ClientOptions& options);

// Sends every stored report in `dir`, removing each one the service accepted.
void upload_stored_reports(const std::filesystem::path& dir, const ClientOptions& options);

}  // namespace tavio::app::crash
