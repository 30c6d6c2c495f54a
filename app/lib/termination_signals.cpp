/*
 * Turns termination signals into an orderly close of the main window, with a forced exit as the
 * fallback. The signal handler only writes the signal number to a pipe; a watcher thread reads it
 * and does the work that a handler may not do. Before attach() has supplied the app a signal exits
 * at once, afterwards it closes the window and allows a grace time. The destructor stops the
 * watcher through a second pipe and closes the descriptors after joining it.
 */
#include "app/lib/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "shell/window.h"

namespace tavio::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only state: where to write. Process-wide because a handler has no other way in.
std::atomic<int> signal_pipe{-1};

// Runs between any two instructions of the program, so it keeps to an atomic load and write(), and
// puts errno back for the code it interrupted. The pipe does not block: if it is full, the byte is
// dropped and the handler still returns.
void on_termination_signal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  int fd = signal_pipe.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

struct TerminationSignals::State {
  Options options;
  int read_fd = -1;
  int write_fd = -1;
  int stop_fd[2] = {-1, -1};
  std::mutex mutex;  // guards app
  std::optional<shell::AppHandle> app;
  std::thread watcher;

  // Waits for a byte on the pipe (or the stop pipe); nothing when stopped.
  std::optional<int> next_signal(int timeout_ms) {
    pollfd fds[2] = {{read_fd, POLLIN, 0}, {stop_fd[0], POLLIN, 0}};
    while (true) {
      int r = ::poll(fds, 2, timeout_ms);
      // poll() reports EINTR even with SA_RESTART, so the wait is started again here.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      if (fds[1].revents) return std::nullopt;
      unsigned char byte = 0;
      ssize_t n = ::read(read_fd, &byte, 1);
      if (n == 1) return byte;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return std::nullopt;
    }
  }

  // The stop byte is never read, so the pipe stays readable. This tells a stop from a timeout
  // after next_signal has returned nothing.
  bool stopped() const {
    pollfd p{stop_fd[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void watch() {
    auto first = next_signal(-1);
    if (!first) return;
    // The shell's convention for an end by signal: SIGTERM is 15, which gives 143.
    const int code = 128 + *first;
    std::optional<shell::AppHandle> target;
    {
      // The handle is copied under the lock and used after it is released, so attach() is not held
      // up by the closing.
      std::lock_guard lock(mutex);
      target = app;
    }
    if (!target) {
      TAVIO_INFO("app", "Signal {} before start-up ended: exiting", *first);
      options.force_exit(code);
      return;
    }
    TAVIO_INFO("app", "Signal {} received: closing the main window", *first);
    auto app_handle = *target;
    // Windows are handled on the main thread. Without a main window, or if closing fails, the
    // program is asked to exit as if it had been closed.
    auto posted = app_handle.run_on_main_thread([app_handle] {
      if (auto main = app_handle.get_window("main")) {
        if (main->close()) return;
      }
      app_handle.exit_as_closed();
    });
    if (!posted) {
      options.force_exit(code);
      return;
    }
    // The ordinary path ends the process; if it does not within the grace time, or the
    // signal comes again, the program ends now.
    auto again = next_signal(static_cast<int>(options.grace.count()));
    if (!again && stopped()) return;
    TAVIO_WARN("app", "The program did not end within {} ms of signal {}: exiting now",
               options.grace.count(), *first);
    options.force_exit(code);
  }
};

std::unique_ptr<TerminationSignals> TerminationSignals::install(Options options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(state->stop_fd, O_CLOEXEC) != 0) {
    TAVIO_WARN("app", "Termination signals keep their default handling: no pipe");
    return nullptr;
  }
  state->read_fd = fds[0];
  state->write_fd = fds[1];
  // The pipe is published before the handlers are installed, so the first signal already finds it.
  signal_pipe.store(state->write_fd);
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
  // A plain pointer is enough, because the destructor joins the thread while state_ still exists.
  state->watcher = std::thread([raw = state.get()] { raw->watch(); });
  return std::unique_ptr<TerminationSignals>(new TerminationSignals(std::move(state)));
}

TerminationSignals::TerminationSignals(std::shared_ptr<State> state) : state_(std::move(state)) {}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
  signal_pipe.store(-1);
  char b = 1;
  (void)!::write(state_->stop_fd[1], &b, 1);
  if (state_->watcher.joinable()) state_->watcher.join();
  for (int fd : {state_->read_fd, state_->write_fd, state_->stop_fd[0], state_->stop_fd[1]})
    if (fd >= 0) ::close(fd);
}

void TerminationSignals::attach(const shell::AppHandle& app) {
  std::lock_guard lock(state_->mutex);
  state_->app = app;
}

}  // namespace tavio::app
