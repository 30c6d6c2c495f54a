#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop log-out sends them) end the program by the path a
// user's close of the main window takes, so exit hooks run and logs are flushed. The handler
// only writes the signal's number to a pipe; a watcher thread does the rest. If the program
// has not ended within the grace time, or a second signal arrives, it ends at once.

#include <chrono>
#include <functional>
#include <memory>

#include "shell/app_handle.h"

namespace tavio::app {

class TerminationSignals {
 public:
  struct Options {
    std::chrono::milliseconds grace{std::chrono::seconds(5)};
    // Ends the process when the ordinary path did not (given 128 + the signal's number).
    std::function<void(int code)> force_exit;
  };

  // Installs the handlers (process-wide; one instance at a time). Until attach(), a signal
  // ends the program through force_exit at once.
  static std::unique_ptr<TerminationSignals> install(Options options);
  ~TerminationSignals();  // the default handling comes back
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // From now on a signal closes the main window of `app` (or asks the app to end when it has
  // none).
  void attach(const shell::AppHandle& app);

 private:
  struct State;
  explicit TerminationSignals(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tavio::app
