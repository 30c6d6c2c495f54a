#pragma once
// A process launcher that records what it would run and answers as told; nothing starts.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/process_launcher.h"

namespace tavio::shell::test {

class FakeLauncher final : public ProcessLauncher {
 public:
  Result<ProcessOutcome> run(const std::vector<std::string>& argv,
                             std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    runs_.push_back(argv);
    return outcome_;
  }
  Result<> start_detached(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    runs_.push_back(argv);
    if (start_failure_) return shell_error(ErrorKind::io, *start_failure_);
    return {};
  }
  // start_detached fails with this text from now on.
  void fail_starts(std::string message) {
    std::lock_guard lock(mutex_);
    start_failure_ = std::move(message);
  }
  void answer(ProcessOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  std::vector<std::vector<std::string>> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  ProcessOutcome outcome_{0, false, ""};
  std::vector<std::vector<std::string>> runs_;
  std::optional<std::string> start_failure_;
};

}  // namespace tavio::shell::test
