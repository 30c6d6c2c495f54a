#pragma once
// One running instance per user. The first instance listens on a Unix socket in a private
// (0700) folder under $XDG_RUNTIME_DIR; a later launch connects, hands over its arguments and
// working folder, and ends with exit code 0 while the app is being built. A socket left by a
// crashed instance (nobody listening) is removed and taken over. Connections from other users
// are refused.
//
// The running instance hands a second launch first to the deep-link facility (when present),
// then to the callback, on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace tavio::shell {

using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  std::vector<std::string> args;   // this launch's arguments; default: the process's own
  std::optional<std::string> cwd;  // default: the current folder
  std::optional<std::filesystem::path> runtime_dir;  // default: $XDG_RUNTIME_DIR
  // How a second launch ends; default: flush the logs and leave with the code at once.
  std::function<void(int)> exit_process;
};

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback,
                                                    SingleInstanceOptions options = {});

}  // namespace tavio::shell
