#pragma once
// Runs closures on the application's main thread, for the input backend that a command builds.
// Made per command call from the application handle.

#include <expected>
#include <functional>

#include "plugins/rpa/error.h"
#include "shell/app_handle.h"

namespace tavio::rpa {

class MainThreadHandle {
 public:
  explicit MainThreadHandle(shell::AppHandle app) : app_(std::move(app)) {}

  // Returns once the shell has taken the task, without waiting for it to run. Internal
  // "run_on_main_thread: ..." when the shell refuses (its event loop is gone).
  std::expected<void, RpaError> run(std::function<void()> task) const;

 private:
  shell::AppHandle app_;
};

MainThreadHandle make_main_thread_handle(const shell::AppHandle& app);

}  // namespace tavio::rpa
