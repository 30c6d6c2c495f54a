#pragma once
// start_gdt_watcher, stop_gdt_watcher, get_gdt_watcher_status, and the watcher's start at
// launch. Start and stop remember the choice as watcherAutoStart.

#include <boost/asio/awaitable.hpp>

#include "shell/plugin.h"

namespace tavio::gdt {

boost::asio::awaitable<void> start_gdt_watcher(shell::Call call);
boost::asio::awaitable<void> stop_gdt_watcher(shell::Call call);
boost::asio::awaitable<void> get_gdt_watcher_status(shell::Call call);

// Last step of the plugin's set-up: starts the watcher when the saved configuration is enabled,
// names an input folder and was not stopped by the user. Never fails.
void auto_start_watcher(const shell::AppHandle& app);

}  // namespace tavio::gdt
