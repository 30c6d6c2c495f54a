#pragma once
// The program's start-up, from the first instruction to the event loop:
//   1 the --debug switch            6 the panic hook (quiet only for closed standard streams)
//   2 the log context               7 the sixteen plugins, in their order
//   3 the built-in configuration    8 the setup step
//   4 crash reporting               9 the managed states and the command handler
//   5 the logging pipeline         10 the generated context (own thread, 8 MiB stack)
//                                  11 the shell, 12 its event loop
// The audio platform is made between 5 and 7; it connects to the sound server on first use.
// The loop's end is the process's end: logs and pending crash reports are flushed, then the
// process leaves with the loop's code without tearing anything down.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/app_config.h"
#include "app/lib/setup.h"
#include "platform/audio/audio_platform.h"
#include "shell/app.h"
#include "shell/plugins/crash_report.h"

namespace tavio::app {

inline constexpr int kStartupFailedExitCode = 101;

// Never returns.
[[noreturn]] void run();

// What the builder is made from.
struct StartupParts {
  bool debug = false;
  AppConfig config;
  std::shared_ptr<shell::CrashReportClient> crash_client;  // the bridge's client
  bool single_instance = true;    // off for --headless runs, which tests start side by side
  std::vector<std::string> args;  // this launch's arguments, program first; none: the process's
  LaunchHandlers handlers;        // the sign-in and GDT entries launches are handed to
  // The audio host and session facilities; without a host no device list is managed.
  platform::audio::AudioPlatform audio;
  // Runs after the setup step (the headless driver starts reading here).
  std::function<void(const shell::AppHandle&)> after_setup;
};

// Each plugin passes through this before registration (tests observe the order with it).
using PluginWrapper = std::function<std::unique_ptr<shell::Plugin>(std::unique_ptr<shell::Plugin>)>;

// Steps 7 to 9: the plugins, the setup step, the managed states and the command handler.
shell::Builder make_app_builder(StartupParts parts, PluginWrapper wrap_for_test = {});

// The loop's handler: acts on the exit event only.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace tavio::app
