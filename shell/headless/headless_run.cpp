/*
 * Runs an App on a thread of its own so that a test can drive it from another. The constructor
 * returns once the app is ready or its run has ended; the destructor asks the loop to quit and
 * joins it.
 */
#include "shell/headless/headless_run.h"

namespace tavio::shell {

HeadlessRun::HeadlessRun(App app, HeadlessBackend& backend, RunEventHandler on_run_event)
    : app_(std::move(app)), backend_(backend), handle_(app_.handle()) {
  loop_ = std::thread([this, on_run_event = std::move(on_run_event)] {
    int code = app_.run([this, on_run_event](const AppHandle& app, const RunEvent& event) {
      // The caller's handler sees Ready first, so its work there is done before the constructor
      // returns.
      if (on_run_event) on_run_event(app, event);
      if (std::holds_alternative<run_events::Ready>(event)) {
        std::lock_guard lock(mutex_);
        ready_ = true;
        changed_.notify_all();
      }
    });
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // Without the exit code test, an app that ends before Ready would block the constructor forever.
  changed_.wait(lock, [&] { return ready_ || exit_code_.has_value(); });
}

HeadlessRun::~HeadlessRun() {
  backend_.post([backend = &backend_] { backend->quit(0); });
  if (loop_.joinable()) loop_.join();
}

std::optional<int> HeadlessRun::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

bool HeadlessRun::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

}  // namespace tavio::shell
