#include "shell/process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavio::shell {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Starts `argv` (looked up in PATH) and releases the spawn settings.
Result<pid_t> spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions,
                    posix_spawnattr_t& attr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return shell_error(ErrorKind::io, "could not start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

Result<ProcessOutcome> SystemLauncher::run(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds deadline) {
  if (argv.empty()) return shell_error(ErrorKind::invalid_argument, "no program given");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return shell_error(ErrorKind::io, std::strerror(errno));
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a deadline kills what it started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  auto spawned = spawn(argv, actions, attr);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  ::close(write_end.fd);
  write_end.fd = -1;

  ProcessOutcome outcome;
  auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[4096];
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
    if (n > 0) {
      std::size_t keep = std::min<std::size_t>(
          static_cast<std::size_t>(n), kMaxOutput - std::min(kMaxOutput, outcome.output.size()));
      outcome.output.append(buffer, keep);
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  // Output closed (or the deadline passed): wait for the exit within what is left.
  int status = 0;
  while (!outcome.timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= end) {
      outcome.timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  if (outcome.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_code = -1;
    return outcome;
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Result<ProcessOutcome> SystemLauncher::run_handing_off(const std::vector<std::string>& argv,
                                                       std::chrono::milliseconds deadline) {
  if (argv.empty()) return shell_error(ErrorKind::invalid_argument, "no program given");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  auto spawned = spawn(argv, actions, attr);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  ProcessOutcome outcome;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= end) {
      // Only the opener itself: the program it started lives in its group and stays.
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.timed_out = true;
      return outcome;
    }
    ::usleep(2000);
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::shared_ptr<ProcessLauncher> system_launcher() { return std::make_shared<SystemLauncher>(); }

}  // namespace tavio::shell
