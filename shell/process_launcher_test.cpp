// External programs with a deadline.

#include "shell/process_launcher.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace tavio::shell {
namespace {

using namespace std::chrono_literals;

TEST(SystemLauncher, RunsAProgramAndTakesItsOutputAndCode) {
  SystemLauncher launcher;
  auto ran = launcher.run({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10s);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->output, "out\n");
}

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
  EXPECT_FALSE(launcher.run({}, 1s));
}

TEST(SystemLauncher, HandingOffWaitsForTheOpenerOnlyAndLeavesWhatItStartedRunning) {
  SystemLauncher launcher;
  auto start = std::chrono::steady_clock::now();
  // The opener starts a long-lived program that keeps the inherited output open (a browser)
  // and exits at once with its own code.
  const std::string pid_file = "/tmp/tavio-hand-off-" + std::to_string(::getpid()) + ".pid";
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
  EXPECT_EQ(::kill(child, 0), 0) << "the started program was stopped with its opener";
  ::kill(child, SIGKILL);

  auto stuck = launcher.run_handing_off({"sleep", "30"}, 200ms);
  ASSERT_TRUE(stuck);
  EXPECT_TRUE(stuck->timed_out);
}

}  // namespace
}  // namespace tavio::shell
