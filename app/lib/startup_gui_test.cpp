// The program's start-up on the GTK backend with the product's own context.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/context/app_context.h"
#include "app/context/asset_table/embedded_assets.h"
#include "app/lib/run.h"
#include "app/lib/gtk_program_test_support.h"
#include "app/lib/startup_test_support.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/window.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"
#include "testing/time_bounds.h"

// Handed to posix_spawn below, so the child sees the environment as the test has changed it, with
// the temporary home and the crash-report address.
extern char** environ;

namespace tavio::app {
namespace {

using test::eventually;
using test::run_program;
using test::RunningProgram;

TEST(StartupGui, FourWindowsOnlyMainShownAndClosingMainEndsWithZero) {
  ASSERT_TRUE(shell::gtk::display_available()) << "needs a display (scripts/test starts Xvfb)";
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs("info");
  auto backend = shell::gtk::make_gtk_backend();
  ASSERT_TRUE(backend.has_value());

  // Filled inside after_setup through a reference and compared after run() has returned.
  std::map<std::string, bool> visible_at_setup;
  auto parts = test::startup_parts();
  parts.after_setup = [&](const shell::AppHandle& app) {
    for (const auto& window : app.windows()) {
      // A window whose visibility cannot be read is recorded as hidden.
      visible_at_setup[window.label()] = window.is_visible().value_or(false);
    }
    // Closing the main window as a user would; the hidden windows must not keep the program.
    (void)app.run_on_main_thread([app] { (void)app.get_window("main")->close(); });
  };
  auto builder = make_app_builder(std::move(parts));
  // The product's own context supplies the windows here, not a test context with windows chosen by
  // the test.
  auto context = context::generate_context(context::embedded_assets());
  ASSERT_TRUE(context.has_value());
  auto app = builder.build(std::move(context->shell), std::move(*backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  // run() blocks until the program ends and returns its exit code. If one of the three hidden
  // windows kept the loop alive, the test would hang here instead of failing a comparison.
  EXPECT_EQ(app->run(on_run_event), 0);

  const std::map<std::string, bool> expected = {{"main", true},
                                                {"dictation-widget", false},
                                                {"overlay", false},
                                                {"recording-toolbar", false}};
  // Comparing whole maps also catches a window too many or too few. The order of creation does not
  // matter, since a map is sorted by label.
  EXPECT_EQ(visible_at_setup, expected);
  auto messages = logs.messages_for("app");
  EXPECT_NE(std::ranges::find(messages, "App exiting — background tasks stopped"), messages.end());
  tavio::log::clear_sinks();
}

// Position is that of the outer frame and size that of the inner area, as main_geometry reads
// them. The defaulted comparison covers all three fields.
struct MainGeometry {
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  bool maximized = false;
  friend bool operator==(const MainGeometry&, const MainGeometry&) = default;
};

// Gives nullopt when the window is gone or one of the three queries fails, so a polling caller
// takes it as not ready and asks again.
std::optional<MainGeometry> main_geometry(const shell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return std::nullopt;
  auto position = main->outer_position();
  auto size = main->inner_size();
  auto maximized = main->is_maximized();
  if (!position || !size || !maximized) return std::nullopt;
  return MainGeometry{*position, *size, *maximized};
}

// Both runs share one TempHome, and that is how the second finds what the first one saved. The
// first run moves the window, the second only looks.
TEST(StartupGui, MainWindowGeometrySurvivesARestart) {
  ASSERT_TRUE(shell::gtk::display_available());
  tavio::testing::TempHome home;
  std::optional<MainGeometry> left, restored;
  const shell::PhysicalPosition target_position{220, 160};
  const shell::PhysicalSize target_size{900, 650};

  EXPECT_EQ(run_program([&](const shell::AppHandle& app) {
              auto main = app.get_window("main");
              if (!main) return;
              (void)main->unmaximize();
              (void)main->set_size(target_size);
              (void)main->set_position(target_position);
              // Moving and resizing are requests that the window system carries out later, so the
              // geometry is polled for up to 30 seconds. The window is unmaximized before that,
              // because a maximized one does not keep a requested size. left holds the last
              // reading even if the target was never reached.
              eventually([&] {
                left = main_geometry(app);
                return left && !left->maximized && left->position == target_position &&
                       left->size == target_size;
              }, std::chrono::seconds(30));
              (void)main->close();
            }),
            0);
  ASSERT_TRUE(left.has_value());
  ASSERT_FALSE(left->maximized);

  // Nothing is set in this run: it waits until the geometry equals left, then closes the window in
  // either case so that the program ends.
  EXPECT_EQ(run_program([&](const shell::AppHandle& app) {
              eventually([&] {
                restored = main_geometry(app);
                return restored && *restored == *left;
              }, std::chrono::seconds(30));
              if (auto main = app.get_window("main")) (void)main->close();
            }),
            0);
  ASSERT_TRUE(restored.has_value());
  // Comparing field by field makes a failure show which value differs, for example when the
  // polling above ran out of time.
  EXPECT_EQ(restored->position.x, left->position.x);
  EXPECT_EQ(restored->position.y, left->position.y);
  EXPECT_EQ(restored->size.width, left->size.width);
  EXPECT_EQ(restored->size.height, left->size.height);
  EXPECT_FALSE(restored->maximized);
  tavio::log::clear_sinks();
}

// The real program with --debug writes its log lines to standard output; when nobody reads
// that any more, it ends quietly with 0 instead of reporting a crash.
TEST(StartupGuiProcess, ClosedStandardOutputEndsTheProgramQuietly) {
  ASSERT_TRUE(shell::gtk::display_available());
  tavio::testing::TempHome home;
  ::setenv("TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1", 1);
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  ::close(out[0]);  // the reader is gone before the program starts
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads nothing from the terminal: its standard input is the null device.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  // Standard output becomes a pipe without a reader, so the first log line the child writes there
  // fails. Standard error goes to a second pipe, which the test reads.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // argv wants writable character pointers, so both texts live in strings that stay in place
  // during the spawn.
  std::string program = TAVIO_BINARY, flag = "--debug";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so 0 is success and errno plays no part.
  ASSERT_EQ(::posix_spawn(&pid, TAVIO_BINARY, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now. With err[1] still open here, the loop below would
  // never see the end of the child's standard error.
  std::string errors;
  char buf[4096];
  pollfd fd{err[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each wait lasts at most a second, so the 60 second limit is checked even when the child stays
  // silent.
  while (std::chrono::steady_clock::now() < until && ::poll(&fd, 1, 1000) >= 0) {
    if (!(fd.revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(err[0], buf, sizeof buf);
    // Zero bytes mean that the last write end is closed, which normally happens when the child
    // exits.
    if (n <= 0) break;
    errors.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  // Its standard error closes as it exits, a moment before it can be reaped: a busy machine
  // may stretch that moment.
  int status = 0;
  pid_t ended = 0;
  const auto reap_until = std::chrono::steady_clock::now() + tavio::testing::hang_bound(std::chrono::milliseconds(0));
  // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended, so the loop
  // can keep to its own time limit.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < reap_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child that outlives the limit is killed and reaped, so it does not linger into later tests;
  // the test then fails here and at the exit check.
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program kept running";
  }
  ::unsetenv("TAVIO_CRASH_DSN");
  // An end by a signal, such as SIGPIPE from the broken output, is not an exit and fails here,
  // before the exit code is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(errors.find("panicked"), std::string::npos) << errors;
}

TEST(StartupGuiProcess, ASecondLaunchHandsItsLinkToTheRunningProgramAndEnds) {
  ASSERT_TRUE(shell::gtk::display_available());
  tavio::testing::TempHome home;
  ::setenv("TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1", 1);
  const std::string secret = "s3cretCode";

  // --debug: every log line on standard output.
  RunningProgram first({"--debug"});
  ASSERT_TRUE(first.started());
  // Logged by the setup step, after the single-instance listener is up.
  ASSERT_TRUE(first.wait_for_output("Trace-level logging enabled")) << first.output();

  // Both processes have the same temporary home, so the second finds the first. Its arguments are
  // the program name and the link, hence "2 args" in the first one's log.
  RunningProgram second({"taviovelmar://auth/callback?code=" + secret + "&state=st"});
  ASSERT_TRUE(second.started());
  // The second process ends by itself with 0: handing the link over counts as success, even though
  // the sign-in is refused in the other process.
  EXPECT_EQ(second.wait_exit(), 0);

  // No login was started in the running program, so the sign-in plugin refuses the callback.
  EXPECT_TRUE(first.wait_for_output("Auth0 deep-link rejected: no pending login attempt"))
      << first.output();
  // The first program is ended before its output is read for the checks, so the text is complete.
  first.terminate();
  ::unsetenv("TAVIO_CRASH_DSN");
  auto out = first.output();
  // These lines follow the link through the running program, from the hand-over to the router. The
  // logged argument stops before the question mark.
  for (const char* line : {"[single_instance] callback triggered with 2 args",
                           "[single_instance] arg[1]: taviovelmar://auth/callback",
                           "[deep_link] on_open_url triggered with 1 URLs",
                           "[deep_link_router] Routing Auth0 callback"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  // The secret travelled through both processes, so the output of each is searched.
  EXPECT_EQ(out.find(secret), std::string::npos);
  EXPECT_EQ(second.output().find(secret), std::string::npos);
  // The pages' storage is kept in the product's folder, not dropped at exit.
  EXPECT_TRUE(std::filesystem::is_directory(home.data_home() / "com.Tavio.dev" / "webview"));
}

}  // namespace
}  // namespace tavio::app
