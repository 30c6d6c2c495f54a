#pragma once
// A program run as a child process by a test: standard input from /dev/null, standard output
// and standard error collected on threads of their own while it runs. The destructor kills a
// program that still runs.
//
//   RunningProgram first(TAVIO_BINARY, {"--debug"}, {{"HOME", home}});
//   ASSERT_TRUE(first.wait_for_output("ready"));

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/eventually.h"

namespace tavio::testing {

class RunningProgram {
 public:
  // `env` sets (or overrides) variables of the test's own environment for the child.
  RunningProgram(const std::string& program, std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string output() const;
  std::string errors() const;
  // Generous: a sanitizer build starting a web view on a small, busy machine is slow.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(90)) const;

  // The exit code, or none when the program died by a signal or still runs after `limit`.
  // Once it has ended, everything it wrote has been collected.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(90));
  // SIGTERM, then waits for the end.
  void terminate();

 private:
  std::thread collect(int fd, std::string& into, int stop);
  void join_readers();

  pid_t pid_ = -1;
  bool ended_ = false;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::string output_;
  std::string errors_;
  std::thread out_reader_;
  std::thread err_reader_;
  int stop_errors_[2] = {-1, -1};  // written once the program has ended
};

}  // namespace tavio::testing
