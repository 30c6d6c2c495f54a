#include "app/lib/command_line.h"

#include <gtest/gtest.h>

namespace tavio::app {
namespace {

TEST(CommandLine, HelpNamesEverySwitchAndUnknownOnesAreFound) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(wants_help(Args{"tavio", "--help"}));
  EXPECT_TRUE(wants_help(Args{"tavio", "--debug", "-h"}));
  EXPECT_FALSE(wants_help(Args{"tavio"}));
  EXPECT_FALSE(wants_help(Args{"--help"}));                   // the program path itself
  EXPECT_FALSE(wants_help(Args{"tavio", "--gdt", "--help"}));  // a file's name
  auto usage = usage_text("tavio");
  for (const char* named : {"--headless", "--debug", "--gdt FILE", "taviovelmar://", "--help"})
    EXPECT_NE(usage.find(named), std::string::npos) << named;

  EXPECT_EQ(unknown_switches(Args{"tavio", "--headless", "--debug", "--gdt", "/x.gdt", "-gdt", "b.gdt", "-y",
                                  "/gdt", "z.gdt", "taviovelmar://auth/callback", "--verbose", "-x",
                                  "-", "--crash-reporter-server", "--sock"}),
            (Args{"-y", "--verbose", "-x"}));
}

}  // namespace
}  // namespace tavio::app
