#pragma once
// Runs an external program (xdg-open, xdg-mime) with a deadline: it is killed when the
// deadline passes. Blocking; call it off the main thread. Tests inject their own launcher so
// nothing is really opened.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/error.h"

namespace tavio::shell {

struct ProcessOutcome {
  int exit_code = -1;  // -1 when killed by a signal
  bool timed_out = false;
  std::string output;  // standard output, up to a limit
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // argv[0] is looked up in PATH. Fails when the program cannot be started.
  virtual Result<ProcessOutcome> run(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds deadline) = 0;
  // For a program that hands work on and returns (an opener such as "gio open"): no output is
  // kept and only the program itself is waited for, in a session of its own, so what it
  // starts (a browser) neither holds the caller up nor is killed with it at the deadline.
  virtual Result<ProcessOutcome> run_handing_off(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds deadline) {
    return run(argv, deadline);
  }
  // For a program that stays open for the user (a settings window): returns once it has
  // started, in a session of its own, and never waits for it or ends it; it is reaped in the
  // background when it exits. Fails when the program cannot be started.
  // A launcher that cannot do this says so.
  virtual Result<> start_detached(const std::vector<std::string>& argv) {
    (void)argv;
    return shell_error(ErrorKind::not_supported, "this launcher cannot start a program without waiting");
  }
};

// On runtime::ChildProcess: standard input from /dev/null, standard output kept (first 64 KiB),
// standard error read and dropped; every program starts with the session's umask.
class SystemLauncher final : public ProcessLauncher {
 public:
  Result<ProcessOutcome> run(const std::vector<std::string>& argv,
                             std::chrono::milliseconds deadline) override;
  Result<ProcessOutcome> run_handing_off(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds deadline) override;
  Result<> start_detached(const std::vector<std::string>& argv) override;
};

std::shared_ptr<ProcessLauncher> system_launcher();

}  // namespace tavio::shell
