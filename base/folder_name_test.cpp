/*
 * Runs one table of names through is_single_folder_name and compares each answer with the expected
 * one.
 */
#include "base/folder_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavio {
namespace {

TEST(FolderNameTest, OnlyOnePlainComponentPasses) {
  // Names are std::string so that the last case can carry a NUL: given the length 3, it holds "a",
  // NUL and "b", where a plain literal would end after "a". Three dots pass because only "." and
  // ".." are refused as whole names.
  const std::vector<std::pair<std::string, bool>> cases{{"sess-1", true},
                                                        {"a.b", true},
                                                        {"...", true},
                                                        {"", false},
                                                        {".", false},
                                                        {"..", false},
                                                        {"a/b", false},
                                                        {"a\\b", false},
                                                        {"C:", false},
                                                        {"a:b", false},
                                                        {std::string("a\0b", 3), false}};
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_single_folder_name(name), ok) << name;
}

}  // namespace
}  // namespace tavio
