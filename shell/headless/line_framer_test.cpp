#include "shell/headless/line_framer.h"

#include <gtest/gtest.h>

namespace tavio::shell {
namespace {

// Lines as "text", over-long ones as "<too long>", in order, however the bytes are split.
std::vector<std::string> frame(const std::vector<std::string>& pieces, std::size_t max) {
  LineFramer framer(max);
  std::vector<std::string> out;
  auto take = [&](const LineFramer::Line& l) { out.push_back(l.too_long ? "<too long>" : l.text); };
  for (const auto& piece : pieces)
    for (const auto& line : framer.feed(piece)) take(line);
  if (auto last = framer.finish()) take(*last);
  return out;
}

TEST(LineFramer, AnOverLongLineIsReportedOnceAndDroppedUpToItsNewline) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", {"a\nbb\n", "c"}, {"a", "bb", "c"}},
      {"exactly the bound", {"12345678\n"}, {"12345678"}},
      {"one over", {"123456789\nok\n"}, {"<too long>", "ok"}},
      // A call hidden past the bound inside an over-long line is not run on its own.
      {"call inside the rest", {"{\"id\":1,\"s\":\"xxxxxxxxxx{\"id\":2}\"}\n{\"id\":3}\n"},
       {"<too long>", "{\"id\":3}"}},
      {"split over many reads", {"1234", "5678", "9abc", "defg", "\nnext\n"}, {"<too long>", "next"}},
      {"newline in a later read", {"123456789abc", "def", "ghi\nlast"}, {"<too long>", "last"}},
      {"over-long at the end of input", {"123456789abc"}, {"<too long>"}},
      {"empty lines stay lines", {"\n\n"}, {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame(c.pieces, 8), c.lines) << c.name;
}

}  // namespace
}  // namespace tavio::shell
