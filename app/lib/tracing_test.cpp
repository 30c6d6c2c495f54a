/*
 * Checks which filter the environment and the debug flag select, and what a full set-up prints.
 * The table test changes the variable in this process and unsets it at the end. The console test
 * runs init_tracing in child processes, because a second set-up in one process would be ignored.
 */
#include "app/lib/tracing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavio::app {
namespace {

using log::Level;

TEST(PipelineFilter, EnvironmentWhenValidElseInfoOrTraceWithDebug) {
  struct Case {
    const char* env;  // null: unset
    bool debug;
    Level level;
    const char* target;
    bool passes;
  };
  // One bad directive voids the whole text: in the last row "gdt" passes trace, which comes from
  // the debug default and not from the "info" in the string.
  const Case cases[] = {
      {nullptr, false, Level::debug, "app", false},
      {nullptr, false, Level::info, "app", true},
      {nullptr, true, Level::trace, "app", true},
      {"", false, Level::debug, "app", false},
      {"warn,gdt=debug", false, Level::info, "app", false},
      {"warn,gdt=debug", false, Level::debug, "gdt::watcher", true},
      {"warn,gdt=debug", true, Level::trace, "app", false},  // the variable wins over --debug
      {"info,gdt=loud", false, Level::debug, "gdt", false},  // malformed: default
      {"info,gdt=loud", true, Level::trace, "gdt", true},
  };
  for (const auto& c : cases) {
    if (c.env) {
      ::setenv("TAVIO_LOG", c.env, 1);
    } else {
      ::unsetenv("TAVIO_LOG");
    }
    EXPECT_EQ(pipeline_filter(c.debug).passes(c.level, c.target), c.passes)
        << (c.env ? c.env : "(unset)") << " debug=" << c.debug << " " << log::level_name(c.level)
        << " " << c.target;
  }
  ::unsetenv("TAVIO_LOG");
}

void log_lines_then_exit(bool debug) {
  ::unsetenv("TAVIO_LOG");
  ::setenv("NO_COLOR", "1", 1);  // plays no part
  init_tracing({debug, ConsoleOutput::standard_error, nullptr});
  TAVIO_TRACE("app", "trace line");
  TAVIO_DEBUG("app", "debug line");
  TAVIO_INFO("app", "info line");
  // Skips exit handlers and static destructors, so the log calls themselves must have written the
  // lines.
  std::_Exit(0);
}

TEST(TracingDeathTest, ConsoleShowsTraceOnlyWithDebug) {
  // This style starts the test binary afresh for each child, so no state of the parent's logging
  // comes along.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors allow nothing before or after the info line. Levels are padded to five characters,
  // hence two spaces before INFO.
  EXPECT_EXIT(log_lines_then_exit(false), ::testing::ExitedWithCode(0),
              "^[0-9:.]+  INFO app: info line\n$");
  EXPECT_EXIT(
      log_lines_then_exit(true), ::testing::ExitedWithCode(0),
      "TRACE app: trace line\n[0-9:.]+ DEBUG app: debug line\n[0-9:.]+  INFO app: info line\n$");
}

}  // namespace
}  // namespace tavio::app
