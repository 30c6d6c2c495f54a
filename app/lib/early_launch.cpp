/*
 * Works through help, the home folder, unknown switches and the hand-over in that order, ending
 * the process at the first step that settles the launch. A crash-reporter launch needs just the
 * home folder and returns right after it.
 */
#include "app/lib/early_launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/context/app_identity.h"
#include "app/lib/command_line.h"
#include "app/lib/crash/crash_reporting.h"
#include "app/lib/home_folder.h"
#include "base/log.h"
#include "base/log_escape.h"
#include "shell/single_instance_client.h"

namespace tavio::app {

void settle_launch_early(const std::vector<std::string>& args, int startup_failed_code) {
  const bool reporter = std::ranges::find(args, crash::kCrashReporterSwitch) != args.end();
  // Help comes before the home check, so it is also printed where no home folder can be found.
  if (!reporter && wants_help(args)) {
    auto program = args.empty() ? std::string("tavio")
                                : std::filesystem::path(args.front()).filename().string();
    std::fputs(usage_text(program).c_str(), stdout);
    // _Exit does not flush stdio, so buffered text would be lost without this.
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (auto home = ensure_home_variable(); !home) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    std::fflush(stderr);
    std::_Exit(startup_failed_code);
  }
  if (reporter) return;
  for (const auto& unknown : unknown_switches(args))
    std::fprintf(stderr, "unknown switch %s (ignored; --help lists the switches)\n",
                 log::escape_control_characters(unknown).c_str());
  // Headless runs never take part in the single instance: tests start them side by side.
  if (std::ranges::find(args, "--headless") != args.end()) return;
  if (shell::hand_over_early(std::string(context::kAppIdentifier), args)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace tavio::app
