/*
 * Starts a child process with its standard output and error on pipes, and collects both on
 * background threads into strings guarded by one mutex. Callers poll those strings or wait for the
 * exit while the readers run. `ended_` records that the child has been reaped, after which its pid
 * must not be signalled or waited for again. The readers are joined after the child has ended,
 * either in `wait_exit` or in the destructor.
 */
#include "testing/running_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace tavio::testing {

RunningProgram::RunningProgram(const std::string& program, std::vector<std::string> args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  int out[2], err[2];
  if (::pipe(out) != 0) return;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  // If this pipe cannot be made, the error reader gets -1 and simply reads to the end of its pipe.
  if (::pipe2(stop_errors_, O_CLOEXEC) != 0) stop_errors_[0] = stop_errors_[1] = -1;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // The name ends at the first '=', so "PATH=/bin" is compared as "PATH". Matching entries are
    // left out here and added with their new value below.
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  // These pointers lead into the strings of `env_text`, so that vector must be complete before
  // they are taken and must outlive the spawn.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end-of-file at once instead of sharing the caller's standard input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // By convention the first argument is the program itself. `program` is also used as the path as
  // it stands, with no search through PATH.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // This process has closed its write ends by now; while it held them, the readers could not reach
  // the end of the pipes.
  out_reader_ = collect(out[0], output_, -1);
  err_reader_ = collect(err[0], errors_, stop_errors_[0]);
}

RunningProgram::~RunningProgram() {
  // A child still running is killed before the join, since the output reader waits for its pipe to
  // close.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  join_readers();
  for (int fd : stop_errors_) {
    if (fd >= 0) ::close(fd);
  }
}

std::string RunningProgram::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string RunningProgram::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

bool RunningProgram::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
  // Each try searches a fresh copy of everything collected so far, so text that arrived before the
  // call counts too.
  return eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds limit) {
  if (!started()) return std::nullopt;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, so the condition holds once it has been
  // reaped.
  if (!ended_ && eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
    ended_ = true;
    // A child ended by a signal has no exit code, so `exit_code_` is left as it was.
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    join_readers();
  }
  return exit_code_;
}

void RunningProgram::terminate() {
  // Keeps a reaped pid from being signalled, as the system may have given it to another process.
  if (!started() || ended_) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  ended_ = true;
}

// With `stop` given, the reader also ends when `stop` becomes readable, after taking what is
// already in the pipe.
std::thread RunningProgram::collect(int fd, std::string& into, int stop) {
  // `into` is captured by reference and belongs to the object, so the thread has to be joined
  // before the object goes.
  return std::thread([this, fd, &into, stop] {
    char buf[4096];
    auto take = [&](ssize_t n) {
      std::lock_guard lock(mutex_);
      into.append(buf, static_cast<std::size_t>(n));
    };
    bool stopped = false;
    while (!stopped) {
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop, POLLIN, 0}}};
      if (::poll(fds.data(), stop >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take(n);
        // Goes back to poll without looking at `stop`, so waiting data is taken before a stop
        // request is honoured.
        continue;
      }
      stopped = fds[1].revents != 0;
    }
    if (stopped) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      // Non-blocking by now, so the loop ends when the pipe is empty even if another process still
      // holds the write end open.
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) take(n);
    }
    ::close(fd);
  });
}

// Once the program has ended, everything it wrote is in the pipes. Standard output is read to
// its end. Standard error is not awaited: the crash reporter the program started keeps it open
// (for seconds, when the program ended before connecting to it) and writes nothing there.
void RunningProgram::join_readers() {
  // The joinable checks allow a second call, as when the destructor runs after `wait_exit`.
  if (out_reader_.joinable()) out_reader_.join();
  if (stop_errors_[1] >= 0) {
    (void)!::write(stop_errors_[1], "x", 1);
  }
  if (err_reader_.joinable()) err_reader_.join();
}

}  // namespace tavio::testing
