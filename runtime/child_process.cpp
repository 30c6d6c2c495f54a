/*
 * Starts a program with posix_spawn, feeds and drains its pipes in one poll loop, and reaps it
 * through a pidfd. start() finds the program, makes the pipes and hands a State to the
 * ChildProcess; wait() or the destructor then finishes with State::reap. A KillSwitch shares the
 * Pidfd record with that State, whose mutex and reaped flag put kills and the reap in order.
 * run_process() moves the blocking wait onto the pool and keeps a switch of its own for the
 * deadline.
 */
#include "runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace tavio::runtime {

namespace fs = std::filesystem;

// The child's pidfd and whether it has been reaped: a group kill uses the plain id, which is
// only safe while the child is not yet reaped (a zombie still holds its id).
struct KillSwitch::Pidfd {
  UniqueFd fd;
  int pid = 0;
  // Mutable because a KillSwitch holds the record as const and still has to lock it.
  mutable std::mutex mutex;
  bool reaped = false;
};

// The lock is held across the check and both signals, so reap() cannot free the id in between. The
// answer is that of the pidfd signal alone.
bool KillSwitch::kill() const {
  if (!pidfd_) return false;
  std::lock_guard lock(pidfd_->mutex);
  if (pidfd_->reaped) return false;
  // A child in its own group leads it, so its pid is also the group's id.
  if (group_) ::killpg(pid_, SIGKILL);
  return ::syscall(SYS_pidfd_send_signal, pidfd_->fd.get(), SIGKILL, nullptr, 0) == 0;
}

struct ChildProcess::State {
  std::shared_ptr<KillSwitch::Pidfd> pidfd;
  bool group_kill = false;
  UniqueFd input;   // our end of the child's standard input
  UniqueFd output;  // our end of its standard output
  UniqueFd error;   // our end of its standard error
  std::string pending_input;
  std::size_t max_kept = 0;
  bool waited = false;

  // Leaves the zombie in place first, so a concurrent group kill never sees a freed id.
  void reap(siginfo_t& info) {
    // This wait blocks until the program ends and runs without the lock; if it held the mutex,
    // kill() could not get in to end the very program being waited for.
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd->fd.get()), &info,
                    WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    // The program has ended, so this waitid returns at once. Collecting it and setting the flag
    // under one lock means kill() finds either a zombie that still holds its id or reaped == true.
    std::lock_guard lock(pidfd->mutex);
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd->fd.get()), &info,
                    WEXITED) < 0 &&
           errno == EINTR) {
    }
    pidfd->reaped = true;
  }
};

namespace {

ProcessError start_error(const fs::path& program, int error_number) {
  return ProcessError{error_number,
                      "could not start " + program.string() + ": " + std::strerror(error_number)};
}

// Writes with SIGPIPE held back, so a child that closed its input costs no signal here.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  // A write that failed with EPIPE left SIGPIPE pending on this thread. It is taken here without
  // waiting, since restoring the old mask would otherwise deliver it.
  if (n < 0 && saved == EPIPE) {
    timespec zero{};
    ::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The signal calls may change errno, and wait() decides by it whether to try again or close the
  // pipe.
  errno = saved;
  return n;
}

// Drops what goes beyond the limit: with a limit of 100 and 60 bytes kept, a piece of 50 adds 40.
// The inner min keeps the subtraction from wrapping.
void keep(std::string& kept, const char* data, std::size_t size, std::size_t limit) {
  const std::size_t room = limit - std::min(limit, kept.size());
  kept.append(data, std::min(room, size));
}

// What the child starts with: standard streams (a descriptor, or -1 for /dev/null), its group,
// its file-creation mask and the program.
struct ChildStart {
  // Borrowed, like the pointers in argv: the caller's path and strings must outlive spawn_child().
  const char* program = nullptr;
  std::vector<char*> argv;
  std::array<int, 3> streams{-1, -1, -1};
  ProcessCommand::Group group = ProcessCommand::Group::inherit;
  std::optional<mode_t> umask;
};

// The signals a program expects at their defaults, whatever this process does with them.
sigset_t default_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Returns 0 with `pid` set, or an error number. The child runs the file actions in the order they
// are added, so the streams are put in place before closefrom closes the descriptors they were
// copied from.
int spawn_child(const ChildStart& start, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (start.streams[i] >= 0) {
      // The pipe ends are close-on-exec, but the copy dup2 makes is not, so it lasts into the
      // program.
      posix_spawn_file_actions_adddup2(&actions, start.streams[i], i);
    } else {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing of ours beyond the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  // Without an empty mask the child would inherit whatever signals the calling thread has blocked.
  sigemptyset(&none);
  const sigset_t defaults = default_signals();
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (start.group == ProcessCommand::Group::own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // 0 makes the child's own pid the group id, which KillSwitch::kill() counts on.
    posix_spawnattr_setpgroup(&attr, 0);
  } else if (start.group == ProcessCommand::Group::own_session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attr, flags);

  const auto spawn = [&] {
    return ::posix_spawn(&pid, start.program, &actions, &attr, start.argv.data(), environ);
  };
  int rc = 0;
  if (start.umask) {
    // The mask belongs to the file-system context all threads share; a helper thread takes a
    // copy of its own first, so the child gets the mask while no other thread's files do.
    std::thread([&] {
      // On failure it has to return before the umask call, which would then change the mask of the
      // whole process.
      if (::unshare(CLONE_FS) != 0) {
        rc = errno;
        return;
      }
      ::umask(*start.umask);
      rc = spawn();
    }).join();
  } else {
    rc = spawn();
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

bool is_executable_file(const fs::path& path) {
  // stat follows links, so a link to a program counts. Directories can have the execute bit too,
  // hence the test for a regular file.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An empty entry means the current directory. The <= lets a trailing colon count as one: "/bin:"
// gives "/bin" at 0 and an empty entry at 5, then start becomes 6 and the loop ends.
std::optional<fs::path> find_on_path(const std::string& name, std::string_view path_value) {
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<ChildProcess, ProcessError> ChildProcess::start(const ProcessCommand& command) {
  fs::path program = command.program;
  if (program.empty()) return std::unexpected(ProcessError{EINVAL, "no program given"});
  if (program.string().find('/') == std::string::npos) {
    std::string path_value;
    if (command.search_path) {
      path_value = *command.search_path;
    } else if (const char* env = std::getenv("PATH")) {
      path_value = env;
    } else {
      path_value = "/usr/local/bin:/usr/bin:/bin";
    }
    auto found = find_on_path(program.string(), path_value);
    if (!found) return std::unexpected(start_error(command.program, ENOENT));
    program = *found;
  }

  auto state = std::make_unique<State>();
  state->max_kept = command.max_kept_output;
  // The child's ends stay open here only until start() returns. A write end left open in this
  // process would keep the outputs from reaching end of file.
  UniqueFd child_in, child_out, child_err;
  auto make_pipe = [](UniqueFd& ours, UniqueFd& theirs, bool we_read) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Only our end becomes non-blocking; the program's end is a separate open file and behaves as
    // an ordinary pipe.
    ours = UniqueFd(we_read ? fds[0] : fds[1]);
    theirs = UniqueFd(we_read ? fds[1] : fds[0]);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    return true;
  };
  bool piped = true;
  if (command.input) {
    piped = make_pipe(state->input, child_in, false);
    state->pending_input = *command.input;
  }
  if (command.capture_output) {
    piped = piped && make_pipe(state->output, child_out, true) &&
            make_pipe(state->error, child_err, true);
  }
  if (!piped) return std::unexpected(start_error(command.program, errno));
  ChildStart start;
  start.program = program.c_str();
  start.streams = {child_in.get(), child_out.get(), child_err.get()};
  start.group = command.group;
  start.umask = command.umask;
  std::vector<std::string> argv_text;
  // argv[0] is the name as given, not the path the lookup found. The pointers are taken only after
  // the last insertion, because growth could move the strings.
  argv_text.push_back(command.program.string());
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  for (auto& a : argv_text) start.argv.push_back(a.data());
  start.argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = spawn_child(start, pid);
  if (rc != 0) return std::unexpected(start_error(command.program, rc));

  // The unreaped child keeps its id, so opening the pidfd now cannot catch another process.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a pidfd nothing later could reap the child, so it is killed and collected here. The
    // error is saved first, as these calls may overwrite errno.
    const int e = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(start_error(command.program, e));
  }
  state->pidfd = std::make_shared<KillSwitch::Pidfd>();
  state->pidfd->fd = UniqueFd(pidfd);
  state->pidfd->pid = pid;
  // Only own_group is killed as a group: an inherited group is not the child's, and what an
  // own_session program started is meant to live on.
  state->group_kill = command.group == ProcessCommand::Group::own_group;
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->waited) {
      // The temporary's destructor kills and reaps the running child before the new state moves
      // in.
      ChildProcess old(std::move(state_));
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!state_ || state_->waited) return;
  // The kill has to come first, because reap() blocks until the program has ended.
  kill_switch().kill();
  siginfo_t info{};
  state_->reap(info);
}

int ChildProcess::id() const { return state_ ? state_->pidfd->pid : 0; }

KillSwitch ChildProcess::kill_switch() const {
  if (!state_) return {};
  return KillSwitch(state_->pidfd, state_->pidfd->pid, state_->group_kill);
}

// Polls the input, both outputs and the pidfd together, so a program that fills its output while
// its input is still being fed blocks neither side. A moved-from or already waited child gives an
// empty result.
ProcessResult ChildProcess::wait(std::optional<std::chrono::steady_clock::duration> deadline,
                                 const Watcher& on_stderr) {
  ProcessResult result;
  if (!state_ || state_->waited) return result;
  State& s = *state_;
  const auto end =
      deadline ? std::optional(std::chrono::steady_clock::now() + *deadline) : std::nullopt;
  std::size_t written = 0;
  // With no text to send, closing at once lets the program see the end of its input.
  if (s.pending_input.empty()) s.input.reset();
  bool exited = false;
  // Once the program has ended, pipes held open by what it started are read only while data
  // keeps coming.
  constexpr int kAfterExitMs = 100;
  char buffer[16384];
  for (;;) {
    if (exited && !s.output.valid() && !s.error.valid()) break;
    int wait_ms = -1;
    if (end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      // The cast cuts fractions, so 1 is added to avoid waking early: 1.9 ms left counts as 1 and
      // waits 2. The cap keeps the value within an int.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    if (exited) wait_ms = wait_ms < 0 ? kAfterExitMs : std::min(wait_ms, kAfterExitMs);
    pollfd fds[4];
    int count = 0;
    int in_at = -1, out_at = -1, err_at = -1, pid_at = -1;
    if (s.input.valid()) {
      in_at = count;
      fds[count++] = {s.input.get(), POLLOUT, 0};
    }
    if (s.output.valid()) {
      out_at = count;
      fds[count++] = {s.output.get(), POLLIN, 0};
    }
    if (s.error.valid()) {
      err_at = count;
      fds[count++] = {s.error.get(), POLLIN, 0};
    }
    // The pidfd of an ended program stays readable; polling it again would return at once and the
    // quiet time after the exit would never pass.
    if (!exited) {
      pid_at = count;
      fds[count++] = {s.pidfd->fd.get(), POLLIN, 0};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // After the exit, silence ends the loop; before it, the loop goes back to the deadline test.
    if (ready == 0) {
      if (exited) break;
      continue;
    }
    if (in_at >= 0 && fds[in_at].revents != 0) {
      const std::size_t piece = std::min<std::size_t>(65536, s.pending_input.size() - written);
      ssize_t n = write_no_sigpipe(s.input.get(), s.pending_input.data() + written, piece);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program that closed its input makes the write fail with EPIPE, and the pipe is dropped.
      // EAGAIN and EINTR keep it for the next turn.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == s.pending_input.size())
        s.input.reset();
    }
    // One read per stream and turn. Bytes over the limit are still read, or the program would
    // block on a full pipe. A hang-up also sets revents; read then returns 0 and the pipe is
    // closed.
    auto drain = [&](int at, UniqueFd& fd, std::string& kept, bool watched) {
      if (at < 0 || fds[at].revents == 0) return;
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        keep(kept, buffer, static_cast<std::size_t>(n), s.max_kept);
        if (watched && on_stderr) on_stderr(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.reset();
      }
    };
    drain(out_at, s.output, result.stdout_text, false);
    drain(err_at, s.error, result.stderr_text, true);
    if (pid_at >= 0 && fds[pid_at].revents != 0) exited = true;
  }
  if (result.timed_out) kill_switch().kill();
  // Closed before reap(), so a program still writing is not stuck on a full pipe nobody reads.
  s.input.reset();
  s.output.reset();
  s.error.reset();
  siginfo_t info{};
  s.reap(info);
  s.waited = true;
  // si_status is the exit code after a normal end, else the signal number.
  if (info.si_code == CLD_EXITED) {
    result.exit_code = info.si_status;
  } else {
    result.signal = info.si_status;
  }
  return result;
}

boost::asio::awaitable<std::expected<ProcessResult, ProcessError>> run_process(
    ProcessCommand command, Duration deadline, ChildProcess::Watcher on_stderr) {
  auto started = ChildProcess::start(command);
  if (!started) co_return std::unexpected(started.error());
  auto child = std::make_shared<ChildProcess>(std::move(*started));
  const KillSwitch kill = child->kill_switch();
  Runtime* runtime = Runtime::current();
  // Without a current run time there is no pool, so this blocks the calling thread.
  if (runtime == nullptr) co_return child->wait(deadline, on_stderr);
  // The job owns the child: after a deadline it still reaps the killed program on its own.
  auto job = [child, on_stderr = std::move(on_stderr)]() {
    return child->wait(std::nullopt, on_stderr);
  };
  auto waiting = runtime->spawn_blocking(std::move(job));
  auto outcome = co_await timeout(deadline, std::move(waiting));
  if (!outcome) {
    // Ends the program, which lets the job's own wait() return; its result is dropped.
    kill.kill();
    ProcessResult timed_out;
    timed_out.timed_out = true;
    co_return timed_out;
  }
  // The outer result is the deadline's, the inner one the job's. Error number 0 marks a failed
  // job, not a failed start.
  if (!*outcome) {
    co_return std::unexpected(ProcessError{0, outcome->error().to_string()});
  }
  co_return std::move(**outcome);
}

}  // namespace tavio::runtime
