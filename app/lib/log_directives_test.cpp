#include "app/lib/log_directives.h"

#include <gtest/gtest.h>

namespace tavio::app {
namespace {

using log::Level;

TEST(LogDirectives, LongestMatchingTargetWins) {
  auto d = LogDirectives::parse("warn,gdt=info,gdt::watcher=trace,genie");
  ASSERT_TRUE(d.has_value());
  struct Case {
    const char* target;
    Level level;
  };
  const Case cases[] = {
      {"app", Level::warn},
      {"gdt", Level::info},
      {"gdt::api", Level::info},
      {"gdt::watcher", Level::trace},
      {"gdt::watcher::x", Level::trace},
      {"gdtx", Level::warn},
      {"genie::soap", Level::trace},
  };
  for (const auto& c : cases) EXPECT_EQ(d->level_for(c.target), c.level) << c.target;
}

TEST(LogDirectives, MalformedTextIsRejectedWhole) {
  for (const char* text : {"info,gdt=loud", "=debug", "a b=info", "info,x y"}) {
    EXPECT_FALSE(LogDirectives::parse(text).has_value()) << text;
  }
  EXPECT_TRUE(LogDirectives::parse("").has_value());
}

TEST(LogDirectives, WideningKeepsTheLogPluginsLevel) {
  auto d = LogDirectives::parse("error,gdt=debug,genie=off");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->widened_to(Level::info), "INFO,genie=INFO,gdt=DEBUG");
  EXPECT_FALSE(d->passes(Level::info, "app"));
  EXPECT_TRUE(d->passes(Level::error, "app"));
  EXPECT_FALSE(d->passes(Level::error, "genie::soap"));
}

}  // namespace
}  // namespace tavio::app
