// Termination signals take the path a user's close of the main window takes.

#include "app/lib/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/utils/headless_test_app.h"

namespace tavio::app {
namespace {

using namespace std::chrono_literals;

// Polls, since the value is set from another thread at a moment the test can't know. The last load
// decides the answer, so a value that arrives just as the limit runs out still counts.
bool wait_until(const std::atomic<int>& value, int wanted, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (value.load() != wanted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  return value.load() == wanted;
}

TEST(TerminationSignals, EachSignalClosesTheMainWindowAndTheProgramEndsItsOrdinaryWay) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    // Declared before the signals object and so destroyed after it: force_exit writes here through
    // a reference for as long as the handlers are installed.
    std::atomic<int> forced{0};
    auto signals = TerminationSignals::install(
        {.grace = 10s, .force_exit = [&](int code) { forced = code; }});
    ASSERT_TRUE(signals);
    std::atomic<int> exit_events{0};
    test::HeadlessApp app({}, false, [&](const shell::AppHandle&, const shell::RunEvent& e) {
      if (std::holds_alternative<shell::run_events::Exit>(e)) ++exit_events;
    });
    signals->attach(app.handle());
    // The handler has run when raise returns, but it only wrote to the pipe. The close is still to
    // come, which is why the next line waits for the exit.
    ASSERT_EQ(::raise(signo), 0);  // handled: the test process lives on
    EXPECT_EQ(app.run->wait_exit(), 0) << signo;
    EXPECT_EQ(exit_events.load(), 1) << signo;  // exit hooks ran
    EXPECT_EQ(forced.load(), 0) << signo;
  }
}

TEST(TerminationSignals, ProgramsThatDoNotEndInTheGraceTimeAreEnded) {
  std::atomic<int> forced{0};
  auto signals = TerminationSignals::install({.grace = 200ms, .force_exit = [&](int code) { forced = code; }});
  ASSERT_TRUE(signals);
  test::HeadlessApp app;
  // Something keeps the window open (a page that refuses to close).
  ASSERT_TRUE(app.main_window().on_window_event([](const shell::WindowEvent& e) {
    if (auto* close = std::get_if<shell::window_events::CloseRequested>(&e)) close->prevent();
  }));
  signals->attach(app.handle());
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::raise(SIGTERM), 0);
  // The code is 128 plus the signal's number, so 143 for SIGTERM (15).
  EXPECT_TRUE(wait_until(forced, 128 + SIGTERM, 5s));
  // The clock starts before the raise, so the full grace time lies inside the measured span.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(app.backend->window_state("main"));  // the ordinary path was tried, and refused
}

TEST(TerminationSignals, BeforeStartUpEndsTheProgramAtOnceAndAfterwardsDefaultsReturn) {
  std::atomic<int> forced{0};
  {
    auto signals = TerminationSignals::install({.grace = 10s, .force_exit = [&](int code) { forced = code; }});
    ASSERT_TRUE(signals);
    ASSERT_EQ(::raise(SIGHUP), 0);
    // Nothing was attached, so no window can be closed. The 5 s limit is shorter than the 10 s
    // grace, so this passes only when force_exit does not wait the grace out.
    EXPECT_TRUE(wait_until(forced, 128 + SIGHUP, 5s));
  }
  struct sigaction current {};
  // A null new action makes sigaction a pure query: it reports the handling left by the destructor
  // without changing it.
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tavio::app
