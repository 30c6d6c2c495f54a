#include "base/unique_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/time_bounds.h"

namespace tavio {
namespace {

TEST(UniqueTexts, KeepsEachTextOnceWhereItFirstCame) {
  UniqueTexts texts;
  std::vector<bool> added;
  for (const char* text : {"B", "A", "B", "", "C", "A", ""}) added.push_back(texts.add(text));
  EXPECT_EQ(added, (std::vector<bool>{true, true, false, true, true, false, false}));
  EXPECT_EQ(texts.items(), (std::vector<std::string>{"B", "A", "", "C"}));
  EXPECT_EQ(std::move(texts).take(), (std::vector<std::string>{"B", "A", "", "C"}));
}

// A recorder's folder listing of 150,000 names, each sent twice: one search of the list per
// name takes minutes here, one pass a fraction of a second.
TEST(UniqueTexts, SettlesALongListingInOnePass) {
  constexpr int kNames = 150'000;
  UniqueTexts texts;
  const auto begun = tavio::testing::thread_cpu_time();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kNames; ++i) texts.add("2024" + std::to_string(1'000'000 + i));
  }
  const auto took = tavio::testing::thread_cpu_time() - begun;
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(texts.items().front(), "20241000000");
  EXPECT_EQ(texts.items().back(), "20241149999");
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tavio
