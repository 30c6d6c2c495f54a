/*
 * Runs the switch scan over a table of argument lists to pin down that an exact, case-sensitive
 * match is required, wherever it stands in the list.
 */
#include "app/lib/debug_flag.h"

#include <gtest/gtest.h>

namespace tavio::app {
namespace {

TEST(HasDebugFlag, OnlyTheExactSwitchCounts) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const Case cases[] = {
      {{"tavio"}, false},
      {{"tavio", "--debug"}, true},
      {{"--debug"}, true},  // the program path counts too
      {{"tavio", "--DEBUG"}, false},
      {{"tavio", "-debug"}, false},
      {{"tavio", "---debug"}, false},
      {{"tavio", "--debug=true"}, false},
      {{"tavio", "--debug "}, false},
      {{"tavio", std::string("\xff\xfe", 2), "--debug"},
       true},  // after an argument that is not text
      {{"tavio", "--gdt", "x.gdt", "--debug"}, true},
  };
  // A failing row prints its arguments, which tells the cases apart without row names.
  for (const auto& c : cases) {
    EXPECT_EQ(has_debug_flag(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tavio::app
