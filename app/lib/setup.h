#pragma once
// The setup step: runs once on the loop's first work, after the plugins' set-up hooks and the
// creation of the windows. Each step stands alone; the step never fails start-up.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace tavio::app {

// Entries of other subsystems that the setup step and a second launch call. An empty one
// stands for a subsystem left out (tests): a sign-in callback is then refused as
// "store_missing" (the sign-in plugin's answer while it has no session store) and no GDT
// launch file is looked for.
struct LaunchHandlers {
  // The sign-in plugin's entry for a callback URL, query included.
  std::function<std::expected<void, std::string>(const shell::AppHandle&, const std::string&)>
      sign_in;
  // The GDT integration's look at a launch's arguments: true when a launch file was imported.
  std::function<bool(const shell::AppHandle&, const std::vector<std::string>&)> gdt_launch;
};

struct SetupOptions {
  bool debug = false;
  std::vector<std::string> launch_args;  // this process's arguments, program first
  LaunchHandlers handlers;
};

void setup_app(const SetupOptions& options, const shell::AppHandle& app);

// The single-instance callback: what a second launch's arguments do to the running program.
void handle_second_launch(const LaunchHandlers& handlers, const shell::AppHandle& app,
                          const std::vector<std::string>& args);

}  // namespace tavio::app
