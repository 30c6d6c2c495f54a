#pragma once
// The one way this program runs another program (ffmpeg, openers, system tools). A started
// child is held through a pidfd, so a kill can never reach a process that took over a reused
// id, and every child is reaped: a ChildProcess destroyed while its program still runs kills
// and reaps it. Standard output and error are piped and kept (up to a limit) and standard
// error can also be watched piece by piece as it arrives; standard input is a given text or
// /dev/null.
//
// wait() blocks (a blocking-pool job or a plain thread); run_process() is the coroutine form,
// whose deadline follows the run time's clock.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"

namespace tavio::runtime {

struct ProcessCommand {
  // A name without "/" is looked up on PATH (from the environment, or `search_path`).
  std::filesystem::path program;
  std::vector<std::string> args;
  // Written to standard input, which is then closed; none: standard input is /dev/null.
  std::optional<std::string> input;
  // false: standard output and error go to /dev/null.
  bool capture_output = true;
  enum class Group {
    inherit,
    // Its own process group: a kill reaches what it started too.
    own_group,
    // Its own session: a kill reaches only the program itself, what it started lives on.
    own_session,
  };
  Group group = Group::inherit;
  // Bytes kept of each output stream; a watcher of standard error still sees every byte.
  std::size_t max_kept_output = 1 << 20;
  // Replaces PATH for the lookup of `program` only.
  std::optional<std::string> search_path;
  // The file-creation mask the program starts with; none: this process's own (which keeps the
  // program's files private). A program the user works in gets the session's.
  std::optional<mode_t> umask;
};

struct ProcessResult {
  std::optional<int> exit_code;  // none when a signal ended the program
  int signal = 0;
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
  bool exited_zero() const { return exit_code == 0 && !timed_out; }
};

struct ProcessError {
  int error_number = 0;
  // "could not start ffmpeg: No such file or directory"
  std::string message;
};

// Kills a child from any thread (a deadline watcher) while another waits for it; harmless once
// the child has ended, and never reaches another process.
class KillSwitch {
 public:
  KillSwitch() = default;
  int id() const { return pid_; }
  bool armed() const { return pidfd_ != nullptr; }
  // true when the kill was delivered; false when the child had already ended (or none was set).
  bool kill() const;

 private:
  friend class ChildProcess;
  struct Pidfd;
  KillSwitch(std::shared_ptr<const Pidfd> pidfd, int pid, bool group)
      : pidfd_(std::move(pidfd)), pid_(pid), group_(group) {}
  std::shared_ptr<const Pidfd> pidfd_;
  int pid_ = 0;
  bool group_ = false;
};

class ChildProcess {
 public:
  using Watcher = std::function<void(std::string_view)>;

  static std::expected<ChildProcess, ProcessError> start(const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int id() const;
  KillSwitch kill_switch() const;

  // Feeds the input, reads both outputs until they close and reaps the program. Each piece of
  // standard error goes to `on_stderr` as it arrives. When `deadline` passes first, the program
  // is killed and reaped and the result says timed_out. Call once.
  ProcessResult wait(std::optional<std::chrono::steady_clock::duration> deadline = std::nullopt,
                     const Watcher& on_stderr = {});

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// `name` on `path_value` (a PATH text): the first executable regular file, else none.
std::optional<std::filesystem::path> find_on_path(const std::string& name,
                                                  std::string_view path_value);

// Starts the program and waits for it on the current run time's blocking pool, against a
// deadline on the run time's clock; a program that outlives it is killed (the result says
// timed_out, with no output). `on_stderr` runs on the blocking thread.
boost::asio::awaitable<std::expected<ProcessResult, ProcessError>> run_process(
    ProcessCommand command, Duration deadline, ChildProcess::Watcher on_stderr = {});

}  // namespace tavio::runtime
