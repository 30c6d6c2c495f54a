/*
 * Compares the quoted forms with raw string literals, which show the expected backslashes as they
 * are.
 */
#include "base/quoted_text.h"

#include <gtest/gtest.h>

namespace tavio {
namespace {

TEST(QuotedText, ListsAndOptionals) {
  EXPECT_EQ(quoted_text("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"en", "d\"e"}), R"(["en", "d\"e"])");
  // The optional's type is spelled out to choose between the two overloads; a bare nullopt would
  // be ambiguous.
  EXPECT_EQ(quoted_optional(std::optional<std::string>()), "None");
  EXPECT_EQ(quoted_optional(std::optional<std::string>("x")), R"(Some("x"))");
  EXPECT_EQ(quoted_optional(std::optional<std::string_view>("h:1")), R"(Some("h:1"))");
}

}  // namespace
}  // namespace tavio
