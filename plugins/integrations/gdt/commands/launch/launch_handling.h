#pragma once
// A GDT patient file named at launch ("--gdt", "/gdt" or "-gdt" and a path, else the first
// existing argument ending in ".gdt"), or by the web UI, is read and announced like a file the
// watcher finds. The file is registered with the watcher before it is read, so the watcher does
// not announce (and maybe delete) it as well; it is never deleted here.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "plugins/integrations/gdt/io/file_system.h"
#include "shell/plugin.h"

namespace tavio::gdt {

// The launch file among `args` (program path first), or none. Logs what it found.
std::optional<std::string> find_launch_file(FileSystem& fs, const std::vector<std::string>& args);

// Called synchronously by the set-up step and the second-launch callback: true when a launch
// file was found; it is then read and announced by a task of its own.
bool handle_gdt_launch_args(const shell::AppHandle& app, const std::vector<std::string>& args);

// Reads the file and announces its patient (once the main page listens): true when delivered.
boost::asio::awaitable<bool> process_launch_file(shell::AppHandle app, std::string path);

boost::asio::awaitable<void> handle_gdt_launch(shell::Call call);

}  // namespace tavio::gdt
