#include "app/lib/panic_hook.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace tavio::app {
namespace {

std::mutex hook_mutex;

PanicHook& current_hook() {
  static PanicHook* hook = new PanicHook(write_panic_report);  // lives through static teardown
  return *hook;
}

void on_terminate() {
  PanicInfo info{"uncaught exception of an unknown type"};
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
    }
  } else {
    info.message = "terminate called without an active exception";
  }
  panic(info);
}

}  // namespace

void write_panic_report(const PanicInfo& info) {
  std::string text = "tavio panicked: " + info.message + "\n";
  // Best effort: standard error may be the stream that failed.
  (void)!::write(2, text.data(), text.size());
}

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex);
  return std::exchange(current_hook(), PanicHook(write_panic_report));
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  current_hook() = std::move(hook);
}

void panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = current_hook();
  }
  static thread_local bool panicking = false;
  // A panic inside the hook goes straight to abort.
  if (!panicking && hook) {
    panicking = true;
    hook(info);
  }
  std::abort();
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

PanicHook quiet_broken_pipe_panic_hook(PanicHook previous, std::function<void(int)> quiet_exit) {
  return [previous = std::move(previous), quiet_exit = std::move(quiet_exit)](const PanicInfo& info) {
    if (info.standard_stream_closed) {
      quiet_exit(0);
      return;
    }
    if (previous) previous(info);
  };
}

void write_standard_stream(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      panic({std::string("failed printing to ") + (fd == 1 ? "stdout" : "stderr") +
                 ": Broken pipe (os error 32)",
             true});
    }
    if (n <= 0) return;  // other failures lose the line, as a full disk loses a log line
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tavio::app
