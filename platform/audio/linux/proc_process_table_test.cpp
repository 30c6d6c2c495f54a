#include "platform/audio/linux/proc_process_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/audio/linux/valid_utf8.h"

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
  if (child == 0) ::_exit(0);
  ProcProcessTable table;
  // Until waitpid the child is a zombie: ended, still in /proc.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(table.is_running(static_cast<std::uint32_t>(child)));
  for (const auto& p : table.snapshot()) EXPECT_NE(p.pid, static_cast<std::uint32_t>(child));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(table.is_running(static_cast<std::uint32_t>(child)));
}

TEST(ValidUtf8, ReplacesInvalidSequences) {
  EXPECT_EQ(to_valid_utf8("plain"), "plain");
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8(""), "");
}

}  // namespace
}  // namespace tavio::platform::audio::linux_backend
