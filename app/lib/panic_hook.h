#pragma once
// Fatal errors of the program ("panics"): an uncaught exception, a failed write to a standard
// stream, or an explicit panic(). Each goes to the installed hook, then the process aborts
// (and the crash reporter records it). Start-up chains the hooks: the crash-report capture
// first, then quiet_broken_pipe_panic_hook around it.

#include <functional>
#include <string>
#include <string_view>

namespace tavio::app {

struct PanicInfo {
  std::string message;
  // A write to standard output or standard error failed because its reader went away.
  bool standard_stream_closed = false;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook in force (the default writes the panic report to standard error), leaving the
// default in its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Runs the hook, then aborts.
[[noreturn]] void panic(const PanicInfo& info);

// Routes uncaught exceptions (std::terminate) into panic().
void install_terminate_handler();

// The standard panic report on standard error: "tavio panicked: MESSAGE".
void write_panic_report(const PanicInfo& info);

// Ends the process quietly with exit code 0 for a closed standard stream only; every other
// panic goes to `previous`, whatever its text says. `quiet_exit` flushes and ends the process
// (replaced in tests).
PanicHook quiet_broken_pipe_panic_hook(PanicHook previous, std::function<void(int)> quiet_exit);

// Writes all of `text` to file descriptor 1 or 2; a reader that went away is a panic with
// standard_stream_closed set. SIGPIPE must be ignored (start-up does).
void write_standard_stream(int fd, std::string_view text);

}  // namespace tavio::app
