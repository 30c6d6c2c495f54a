// Child programs: output, input, deadlines, kills through the child handle, reaping.

#include "runtime/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

#include "runtime/runtime.h"
#include "testing/temp_dir.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;

// "sh" has no slash, so it goes through the PATH lookup. An argument added after the script
// becomes its $0.
ProcessCommand sh(std::string script) {
  ProcessCommand command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// No child of this process is left unreaped.
bool no_children_left() {
  // WNOWAIT looks without collecting. A child that is still running makes waitid return 0, so this
  // is true only when there are no children at all, running or ended.
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

TEST(ChildProcess, TakesBothOutputsTheExitCodeAndFeedsItsInput) {
  // cat sends the input straight back, so a wait() that wrote everything before reading would
  // leave both sides stuck on full pipes.
  auto command = sh("cat; echo err >&2; exit 3");
  command.input = std::string(300000, 'x');  // more than a pipe holds
  auto child = ChildProcess::start(command);
  ASSERT_TRUE(child) << child.error().message;
  std::string watched;
  auto result = child->wait(10s, [&](std::string_view piece) { watched += piece; });
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.stdout_text, *command.input);
  EXPECT_EQ(result.stderr_text, "err\n");
  EXPECT_EQ(watched, "err\n");
  EXPECT_TRUE(no_children_left());
}

TEST(ChildProcess, KeepsOnlyTheLimitOfEachOutputButTheWatcherSeesAll) {
  auto command = sh("head -c 5000 /dev/zero >&2");
  // Of the 5000 bytes, 100 are kept and the rest are read and shown to the watcher only.
  command.max_kept_output = 100;
  auto child = ChildProcess::start(command);
  ASSERT_TRUE(child);
  std::size_t watched = 0;
  auto result = child->wait(10s, [&](std::string_view piece) { watched += piece.size(); });
  EXPECT_EQ(result.stderr_text.size(), 100u);
  EXPECT_EQ(watched, 5000u);
}

// The Umask line of the started program's /proc/self/status.
std::string umask_seen_by(ProcessCommand command) {
  auto child = ChildProcess::start(command);
  // Returning the message lets the failed comparison show why the start went wrong.
  if (!child) return child.error().message;
  return child->wait(10s).stdout_text;
}

TEST(ChildProcess, StartsWithTheGivenUmaskWhileThisProcessKeepsItsOwn) {
  // umask can only be read by setting it, so the test sets a known mask and puts the old one back
  // at the end.
  const mode_t before = ::umask(077);
  auto command = sh("grep Umask /proc/self/status");
  EXPECT_EQ(umask_seen_by(command), "Umask:\t0077\n");
  command.umask = 022;
  EXPECT_EQ(umask_seen_by(command), "Umask:\t0022\n");
  command.umask = 027;
  EXPECT_EQ(umask_seen_by(command), "Umask:\t0027\n");
  // Neither this thread nor the others saw the child's mask.
  EXPECT_EQ(::umask(077), 077u);
  // Threads share the mask, so a fresh one would see 022 or 027 had the child's mask been set for
  // the whole process.
  mode_t other_thread = 0;
  std::thread([&] { other_thread = ::umask(077); }).join();
  EXPECT_EQ(other_thread, 077u);
  ::umask(before);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnErrorNamingIt) {
  testing::TempDir dir;
  // The file exists without the execute bit. Its path has a slash, so the lookup is skipped and
  // the spawn itself reports EACCES.
  auto not_executable = dir.write_file("ffmpeg", "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    ProcessCommand command;
    int error_number;
    std::string message;
  };
  ProcessCommand missing;
  missing.program = "tavio-no-such-program";
  ProcessCommand denied;
  denied.program = not_executable;
  ProcessCommand not_on_path;
  not_on_path.program = "ffmpeg";
  // This directory is never created, so the lookup inside start() finds nothing and gives ENOENT
  // before any spawn.
  not_on_path.search_path = (dir / "empty").string();
  for (const auto& c :
       {Case{missing, ENOENT, "could not start tavio-no-such-program: No such file or directory"},
        Case{denied, EACCES, "could not start " + not_executable.string() + ": Permission denied"},
        Case{not_on_path, ENOENT, "could not start ffmpeg: No such file or directory"}}) {
    auto child = ChildProcess::start(c.command);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().error_number, c.error_number);
    EXPECT_EQ(child.error().message, c.message);
  }
}

TEST(ChildProcess, LooksANameUpOnTheGivenPath) {
  testing::TempDir dir;
  auto fake = dir.write_file("bin/tool", "#!/bin/sh\necho fake \"$@\"\n");
  ::chmod(fake.c_str(), 0755);
  ProcessCommand command;
  command.program = "tool";
  command.args = {"a b"};
  // The first entry does not exist, so the lookup has to go on to the second.
  command.search_path = (dir / "none").string() + ":" + (dir / "bin").string();
  auto child = ChildProcess::start(command);
  ASSERT_TRUE(child) << child.error().message;
  auto result = child->wait(10s);
  EXPECT_EQ(result.stdout_text, "fake a b\n");
  EXPECT_EQ(find_on_path("tool", (dir / "bin").string()), fake);
  EXPECT_EQ(find_on_path("tool", (dir / "none").string()), std::nullopt);
}

TEST(ChildProcess, ADeadlineKillsTheProgramAndWhatItStartedInItsGroup) {
  testing::TempDir dir;
  // The shell writes the background sleep's pid to the file named by $0. A kill of the shell alone
  // would leave that sleep running.
  auto command = sh("sleep 30 & echo $! > \"$0\"; sleep 30");
  command.args.push_back((dir / "grandchild").string());
  command.group = ProcessCommand::Group::own_group;
  auto child = ChildProcess::start(command);
  ASSERT_TRUE(child);
  const auto started = std::chrono::steady_clock::now();
  auto result = child->wait(300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Signal 0 only asks whether the id exists, and a zombie still counts, so the loop below allows
  // up to 200 times 10 ms for the reaping.
  const int grandchild = std::stoi(testing::read_file(dir / "grandchild"));
  // Killed, and reaped by init once its parent was gone.
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(grandchild, 0), 0);
  EXPECT_TRUE(no_children_left());
}

TEST(ChildProcess, AnEndedProgramIsNotWaitedForBecauseWhatItStartedHoldsItsOutput) {
  // The background sleep inherits standard output, so the pipe stays open for 30 s after the shell
  // has ended. wait() gives up on it after a short silence.
  auto command = sh("sleep 30 & echo done");
  command.group = ProcessCommand::Group::own_session;
  auto child = ChildProcess::start(command);
  ASSERT_TRUE(child);
  const auto started = std::chrono::steady_clock::now();
  auto result = child->wait(20s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, "done\n");
  // Well below both the 20 s deadline and the 30 s sleep, so neither can be what ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ChildProcess, TheKillSwitchWorksFromAnotherThreadAndIsHarmlessOnceTheChildIsGone) {
  // exec replaces the shell with sleep, so the child's id is that of the sleep and no grandchild
  // is left.
  auto child = ChildProcess::start(sh("exec sleep 30"));
  ASSERT_TRUE(child);
  KillSwitch kill = child->kill_switch();
  EXPECT_EQ(kill.id(), child->id());
  std::thread killer([kill] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(kill.kill());
  });
  // No deadline here: only the kill from the other thread can end this wait before the sleep does.
  auto result = child->wait();
  killer.join();
  EXPECT_EQ(result.signal, SIGKILL);
  // Reaped: the id may now belong to anyone, and the switch must not reach it.
  EXPECT_FALSE(kill.kill());
  // An empty switch has no child and reports that nothing was killed.
  EXPECT_FALSE(KillSwitch{}.kill());
}

TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
  int pid = 0;
  {
    auto child = ChildProcess::start(sh("exec sleep 30"));
    ASSERT_TRUE(child);
    pid = child->id();
    // The move leaves `child` empty, so at the end of the block `moved` alone kills and reaps, and
    // the other destructor does nothing.
    ChildProcess moved = std::move(*child);
  }
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(no_children_left());
}

TEST(ChildProcess, TheChildGetsNoDescriptorOfOursAndDefaultSignals) {
  // Without close-on-exec these two would reach the program, and the count below would be 6, if
  // the spawn did not close everything from 3 up.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately inheritable
  auto child = ChildProcess::start(sh("ls /proc/self/fd | wc -l; grep SigBlk /proc/self/status"));
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(child);
  auto result = child->wait(10s);
  // 0, 1, 2 and the one ls opens for the listing.
  EXPECT_EQ(result.stdout_text.substr(0, 2), "4\n") << result.stdout_text;
  // All zeros means no signal is blocked: the empty mask given at the spawn, not this thread's
  // own.
  EXPECT_NE(result.stdout_text.find("SigBlk:\t0000000000000000"), std::string::npos)
      << result.stdout_text;
}

TEST(RunProcess, RunsOnTheBlockingPoolAndKillsAtTheRunTimesDeadline) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  // Three ways out of run_process(): a result within the deadline, a timed-out result, and an
  // error from start().
  auto done =
      runtime.block_on([]() -> boost::asio::awaitable<std::expected<ProcessResult, ProcessError>> {
        co_return co_await run_process(sh("echo hi"), 10s);
      });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->stdout_text, "hi\n");
  EXPECT_EQ(done->exit_code, 0);

  const auto started = std::chrono::steady_clock::now();
  auto slow =
      runtime.block_on([]() -> boost::asio::awaitable<std::expected<ProcessResult, ProcessError>> {
        co_return co_await run_process(sh("exec sleep 30"), 200ms);
      });
  ASSERT_TRUE(slow);
  // A passed deadline is a result that says so, not an error.
  EXPECT_TRUE(slow->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  auto missing =
      runtime.block_on([]() -> boost::asio::awaitable<std::expected<ProcessResult, ProcessError>> {
        ProcessCommand command;
        command.program = "tavio-no-such-program";
        co_return co_await run_process(std::move(command), 1s);
      });
  // The program is never found, so the error comes back before a job is given to the pool.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error_number, ENOENT);
}

}  // namespace
}  // namespace tavio::runtime
