// scripts/on-input-display, which ctest runs the desktop-input tests through when the run hands
// out several input displays: the display ctest allocated becomes the test's DISPLAY, anything
// else stops the test before it could type into a display another test uses, and the test
// program itself is what ctest waits for and kills.

#include <gtest/gtest.h>

#include <string>

#include "testing/running_program.h"

namespace tavio::testing {
namespace {

constexpr const char* kInputDisplayLauncher = TAVIO_INPUT_DISPLAY_LAUNCHER;

TEST(InputDisplayLauncher, TheAllocatedDisplayBecomesTheProgramsDisplay) {
  struct Case {
    const char* allocation;  // CTEST_RESOURCE_GROUP_0_INPUT_DISPLAYS
    int exit_code;
    const char* display;  // what the program saw
  };
  const Case cases[] = {
      {"id:display_93,slots:1", 0, ":93\n"},
      {"id:display_417,slots:1", 0, ":417\n"},
      // Nothing allocated (the entry's command run by hand): the display stays.
      {"", 0, ":5\n"},
      // Not one of services_start's displays, or more than a display's one slot.
      {"id:gpus_0,slots:1", 2, ""},
      {"id:display_93,slots:2", 2, ""},
      {"id:display_,slots:1", 2, ""},
      {"id:display_93,slots:1;id:display_94,slots:1", 2, ""},
  };
  for (const auto& c : cases) {
    RunningProgram launcher(kInputDisplayLauncher,
                            {"/bin/sh", "-c", "printf '%s\\n' \"$DISPLAY\""},
                            {{"DISPLAY", ":5"}, {"CTEST_RESOURCE_GROUP_0_INPUT_DISPLAYS", c.allocation}});
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.wait_exit(), c.exit_code) << c.allocation << "\n" << launcher.errors();
    EXPECT_EQ(launcher.output(), c.display) << c.allocation;
    if (c.exit_code != 0) {
      EXPECT_NE(launcher.errors().find(c.allocation), std::string::npos) << launcher.errors();
    }
  }
}

TEST(InputDisplayLauncher, TheProgramReplacesItWithItsArgumentsAndExitCode) {
  RunningProgram launcher(kInputDisplayLauncher,
                          {"/bin/sh", "-c", "printf '%s|' \"$$\" \"$@\"; exit 7", "sh", "a b",
                           "--gtest_filter=Suite.Test"},
                          {{"CTEST_RESOURCE_GROUP_0_INPUT_DISPLAYS", "id:display_93,slots:1"}});
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.wait_exit(), 7);
  // The same process: ctest's timeout ends the test program, not a shell around it.
  EXPECT_EQ(launcher.output(), std::to_string(launcher.pid()) + "|a b|--gtest_filter=Suite.Test|");
}

}  // namespace
}  // namespace tavio::testing
