#include "app/lib/panic_hook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tavio::app {
namespace {

TEST(QuietBrokenPipeHook, OnlyAClosedStandardStreamIsQuiet) {
  struct Case {
    PanicInfo info;
    bool quiet;
  };
  const Case cases[] = {
      {{"failed printing to stdout: Broken pipe (os error 32)", true}, true},
      {{"anything at all", true}, true},
      // Texts alone decide nothing: sockets and audio devices report broken pipes too.
      {{"failed printing to stdout: Broken pipe (os error 32)", false}, false},
      {{"socket write: BROKEN PIPE", false}, false},
      {{"os error 109", false}, false},
      {{"os error 3", false}, false},
  };
  for (const auto& c : cases) {
    int exit_code = -1;
    int previous_calls = 0;
    auto hook = quiet_broken_pipe_panic_hook([&](const PanicInfo&) { ++previous_calls; },
                                             [&](int code) { exit_code = code; });
    hook(c.info);
    EXPECT_EQ(exit_code, c.quiet ? 0 : -1) << c.info.message;
    EXPECT_EQ(previous_calls, c.quiet ? 0 : 1) << c.info.message;
  }
}

// The child's standard output is a pipe whose reader is gone.
void write_to_closed_stdout() {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(90);
  ::close(fds[0]);
  ::dup2(fds[1], 1);
  set_panic_hook(
      quiet_broken_pipe_panic_hook(write_panic_report, [](int code) { std::_Exit(code); }));
  write_standard_stream(1, "a line nobody reads\n");
  std::_Exit(91);  // not reached: the write panics
}

void other_fatal_error() {
  set_panic_hook(
      quiet_broken_pipe_panic_hook(write_panic_report, [](int code) { std::_Exit(code); }));
  panic({"socket write failed: Broken pipe (os error 32)", false});
}

void uncaught_exception() {
  set_panic_hook(
      quiet_broken_pipe_panic_hook(write_panic_report, [](int code) { std::_Exit(code); }));
  install_terminate_handler();
  // An exception leaving a thread's function is never caught.
  std::thread([] { throw std::runtime_error("device went away"); }).join();
}

TEST(PanicDeathTest, ClosedStandardOutputEndsQuietlyWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(write_to_closed_stdout(), ::testing::ExitedWithCode(0), "^$");
}

TEST(PanicDeathTest, OtherFatalErrorsAreReportedAndAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(other_fatal_error(), ::testing::KilledBySignal(SIGABRT),
              "tavio panicked: socket write failed: Broken pipe \\(os error 32\\)");
  EXPECT_EXIT(uncaught_exception(), ::testing::KilledBySignal(SIGABRT),
              "tavio panicked: device went away");
}

}  // namespace
}  // namespace tavio::app
