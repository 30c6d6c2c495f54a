/*
 * Checks the /proc reader in two ways: against the live /proc, using this process and a forked
 * child, and against a directory that FakeProc fills with comm and stat files and whose path is
 * passed as the table's root. The fake tree gives exact parents, states and start times, which the
 * live system can't promise. The last case covers to_valid_utf8, through which snapshot() passes
 * each process name.
 */
#include "platform/audio/linux/proc_process_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/audio/linux/valid_utf8.h"
#include "testing/temp_dir.h"

namespace tavio::platform::audio::linux_backend {
namespace {

TEST(ProcProcessTable, ListsThisProcessWithItsExecutable) {
  ProcProcessTable table;
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  bool found = false;
  for (const auto& p : table.snapshot()) {
    if (p.pid != self) continue;
    found = true;
    EXPECT_EQ(p.exe_path, exe);
    // comm keeps at most 15 bytes; the full file name is used when comm was cut.
    EXPECT_EQ(p.exe_name, exe.filename().string());
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(table.is_running(self));
  EXPECT_FALSE(table.is_running(0));
}

TEST(ProcProcessTable, AnEndedChildIsNotRunningEvenBeforeItIsReaped) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child at once, without running the exit handlers or flushing the stdio buffers
  // it inherited from the test runner.
  if (child == 0) ::_exit(0);
  ProcProcessTable table;
  // Until waitpid the child is a zombie: ended, still in /proc.
  siginfo_t info{};
  // WNOWAIT reports the end but leaves the child unreaped, so it is surely a zombie for the next
  // two checks; the waitpid further down is what reaps it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(table.is_running(static_cast<std::uint32_t>(child)));
  for (const auto& p : table.snapshot()) EXPECT_NE(p.pid, static_cast<std::uint32_t>(child));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(table.is_running(static_cast<std::uint32_t>(child)));
}

// A /proc with the stat files of a few processes.
struct FakeProc {
  void add(std::uint32_t pid, const std::string& name, char state, std::uint32_t parent,
           std::uint64_t start) {
    const auto dir = root.path() / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "comm") << name << "\n";
    // After the name come state (index 0), parent (1), 17 filler values (2 to 18) and start (19),
    // the positions read_stat takes its fields from. Adding or removing a filler would shift the
    // start time.
    std::ofstream(dir / "stat") << pid << " (" << name << ") " << state << ' ' << parent
                                << " 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " << start
                                << " 1000 10 18446744073709551615\n";
  }
  testing::TempDir root;
};

TEST(ProcProcessTable, ReadsParentAndStartTimeAndWalksTheTreeBelowAProcess) {
  FakeProc proc;
  proc.add(100, "player", 'S', 1, 5000);
  proc.add(101, "worker) (x", 'R', 100, 5010);  // a name with ") (" and a blank in it
  proc.add(102, "grandchild", 'S', 101, 5020);
  proc.add(103, "ended child", 'Z', 100, 5030);
  proc.add(200, "unrelated", 'S', 1, 6000);
  ProcProcessTable table(proc.root.path());

  auto stat = table.stat(101);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->state, 'R');
  EXPECT_EQ(stat->parent_pid, 100u);
  EXPECT_EQ(stat->start_time, 5010u);
  EXPECT_FALSE(table.stat(999));
  for (const auto& p : table.snapshot()) {
    if (p.pid == 102) {
      EXPECT_EQ(p.parent_pid, std::optional<std::uint32_t>(101));
      EXPECT_EQ(p.start_time, std::optional<std::uint64_t>(5020));
    }
  }
  // The walk goes 100, then 101, then 102 through 101. Process 103 is a child of 100 too, but
  // snapshot() drops zombies.
  EXPECT_EQ(table.process_tree(100), (std::vector<std::uint32_t>{100, 101, 102}));
  EXPECT_EQ(table.process_tree(200), std::vector<std::uint32_t>{200});
  // A root that isn't running gives an empty tree, not one holding just itself.
  EXPECT_TRUE(table.process_tree(103).empty());
  EXPECT_TRUE(table.process_tree(999).empty());
}

TEST(ProcProcessTable, ThisProcessHasItsRealParentAndAStartTime) {
  ProcProcessTable table;
  auto stat = table.stat(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_GT(stat->start_time, 0u);
}

TEST(ValidUtf8, ReplacesInvalidSequences) {
  EXPECT_EQ(to_valid_utf8("plain"), "plain");
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8(""), "");
}

}  // namespace
}  // namespace tavio::platform::audio::linux_backend
