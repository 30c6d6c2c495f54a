// External programs with a deadline.

#include "shell/process_launcher.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/private_files.h"

namespace tavio::shell {
namespace {

using namespace std::chrono_literals;

// The shell writes to both streams, but only "out" may appear in the output; "err" went to
// standard error.
TEST(SystemLauncher, RunsAProgramAndTakesItsOutputAndCode) {
  SystemLauncher launcher;
  auto ran = launcher.run({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10s);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->output, "out\n");
}

// Both sleeps last 30 s, so finishing within 10 s shows that the deadline of 200 ms ended the
// wait. The exit code is -1 because run_child reports that for every timeout.
TEST(SystemLauncher, KillsAProgramThatOverrunsItsDeadlineWithWhatItStarted) {
  SystemLauncher launcher;
  auto start = std::chrono::steady_clock::now();
  // The child keeps the output open through a grandchild, as xdg-open's helpers may.
  auto ran = launcher.run({"sh", "-c", "sleep 30 & sleep 30"}, 200ms);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out);
  EXPECT_EQ(ran->exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(SystemLauncher, AProgramThatDoesNotExistIsAnError) {
  SystemLauncher launcher;
  auto ran = launcher.run({"tavio-no-such-program-here"}, 1s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(),
            "could not start tavio-no-such-program-here: No such file or directory");
  // An empty argv is refused before anything is started, since there is no argv[0] to run.
  EXPECT_FALSE(launcher.run({}, 1s));
}

// Checks both halves of handing off: the opener's exit code arrives without waiting for its 30 s
// child, and that child is still alive afterwards.
TEST(SystemLauncher, HandingOffWaitsForTheOpenerOnlyAndLeavesWhatItStartedRunning) {
  SystemLauncher launcher;
  auto start = std::chrono::steady_clock::now();
  // The opener starts a long-lived program that keeps the inherited output open (a browser)
  // and exits at once with its own code.
  const std::string pid_file = "/tmp/tavio-hand-off-" + std::to_string(::getpid()) + ".pid";
  // With sh -c, the first argument after the script becomes $0, here the pid file; $! is the id of
  // the background sleep.
  auto ran = launcher.run_handing_off({"sh", "-c", "sleep 30 & echo $! > \"$0\"; exit 4", pid_file}, 10s);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->exit_code, 4);
  EXPECT_FALSE(ran->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::FILE* f = std::fopen(pid_file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int child = 0;
  ASSERT_EQ(std::fscanf(f, "%d", &child), 1);
  std::fclose(f);
  std::remove(pid_file.c_str());
  // Signal 0 delivers nothing and only tells whether the process exists. The real kill follows so
  // that no sleep outlives the test.
  EXPECT_EQ(::kill(child, 0), 0) << "the started program was stopped with its opener";
  ::kill(child, SIGKILL);

  // The deadline still applies to the opener itself: this one never hands off and is stopped after
  // 200 ms.
  auto stuck = launcher.run_handing_off({"sleep", "30"}, 200ms);
  ASSERT_TRUE(stuck);
  EXPECT_TRUE(stuck->timed_out);
}

TEST(SystemLauncher, StartsAWindowWithoutWaitingAndReapsItOnceItEnds) {
  SystemLauncher launcher;
  const std::string pid_file = "/tmp/tavio-detached-" + std::to_string(::getpid()) + ".pid";
  std::remove(pid_file.c_str());
  auto start = std::chrono::steady_clock::now();
  // The id is written to a temporary file and renamed, so the reader never finds a half-written
  // number. exec keeps the process id, so $$ stays valid for the sleep that replaces the shell.
  auto started =
      launcher.start_detached({"sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec sleep 30", pid_file});
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  int child = 0;
  // start_detached may return before the shell has written its file, so the test polls for it.
  // This loop and the one for reaping share a single 10 s budget counted from start.
  while (child == 0 && std::chrono::steady_clock::now() - start < 10s) {
    if (std::FILE* f = std::fopen(pid_file.c_str(), "r")) {
      if (std::fscanf(f, "%d", &child) != 1) child = 0;
      std::fclose(f);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  std::remove(pid_file.c_str());
  ASSERT_NE(child, 0);
  EXPECT_EQ(::kill(child, 0), 0) << "the program was not left running";
  ::kill(child, SIGKILL);
  // Reaped in the background: no zombie stays behind under its id.
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() - start < 10s) {
    // A zombie still answers signal 0 with success; ESRCH appears only after the launcher's
    // background thread has waited for the process.
    gone = ::kill(child, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);

  // Though nobody waits for the program, a failure to start it is still reported to the caller
  // directly.
  auto missing = launcher.start_detached({"tavio-no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "could not start tavio-no-such-program-here: No such file or directory");
}

// Programs started for the user (a sign-in browser, a file's viewer, a settings window) get
// the session's umask, not the private one start-up gave this process.
TEST(SystemLauncher, EveryProgramStartsWithTheSessionsUmask) {
  const mode_t before = ::umask(027);
  keep_own_files_private();
  const mode_t session = session_umask();
  // If both masks were equal, a child that merely inherited this process's mask would pass as well
  // and the test would prove nothing.
  ASSERT_NE(session, 077u) << "needs a session mask other than the private one";
  char expected[32];
  // Matches the line in /proc/self/status: a session mask of 027 gives "Umask:", a tab and "0027".
  std::snprintf(expected, sizeof expected, "Umask:\t%04o\n", static_cast<unsigned>(session));
  const std::string seen = "/tmp/tavio-umask-" + std::to_string(::getpid());
  const std::string opener = "grep Umask /proc/self/status > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
  // Tries up to 500 times with 10 ms pauses, about 5 s, because the detached program may still be
  // running. It removes the file afterwards, so the next launch cannot pass on an old result; on a
  // timeout the text is empty and the comparison fails.
  const auto read_seen = [&] {
    std::string text;
    for (int i = 0; i < 500 && text.empty(); ++i) {
      if (std::FILE* f = std::fopen(seen.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f) != nullptr) text = line;
        std::fclose(f);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    std::remove(seen.c_str());
    return text;
  };
  SystemLauncher launcher;
  std::remove(seen.c_str());
  ASSERT_TRUE(launcher.run({"sh", "-c", opener, seen}, 10s));
  EXPECT_EQ(read_seen(), expected) << "run";
  ASSERT_TRUE(launcher.run_handing_off({"sh", "-c", opener, seen}, 10s));
  EXPECT_EQ(read_seen(), expected) << "run_handing_off";
  ASSERT_TRUE(launcher.start_detached({"sh", "-c", opener, seen}));
  EXPECT_EQ(read_seen(), expected) << "start_detached";
  // umask returns the mask it replaces, so this one call restores the old mask and shows that 077
  // was in force until now.
  EXPECT_EQ(::umask(before), 077u) << "this process keeps its own files private";
}

}  // namespace
}  // namespace tavio::shell
