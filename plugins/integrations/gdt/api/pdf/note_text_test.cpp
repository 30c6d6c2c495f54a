#include "plugins/integrations/gdt/api/pdf/note_text.h"

#include <gtest/gtest.h>

namespace tavio::gdt {
namespace {

using TextLines = std::vector<std::string>;

TEST(HtmlToPlainText, BreaksTagsAndEntities) {
  struct Case {
    std::string html;
    std::string plain;
  };
  const Case cases[] = {
      {"<b>Praxis Dr. Muster</b><br>Hauptstr. 1 &amp; 2", "Praxis Dr. Muster\nHauptstr. 1 & 2"},
      {"a<br/>b<br />c<BR>d<BR/>e<BR />f", "a\nb\nc\nd\ne\nf"},
      {"a<Br>b", "ab"},                              // no other spelling is a break
      {"<p>one</p><p>two</p>", "onetwo"},            // paragraphs leave no break
      {"before <unclosed and more", "before "},      // an open "<" drops the rest
      {"a > b", "a  b"},                             // a stray ">" goes too
      {"&amp;lt;x&amp;gt;", "<x>"},                  // decoded one entity after the other
      {"&lt;b&gt;shown&lt;/b&gt;", "<b>shown</b>"},  // escaped tags become visible text
      {"&nbsp;&quot;q&quot; &#39;s&#39; &euro;", " \"q\" 's' &euro;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_plain_text(c.html), c.plain) << c.html;
}

TEST(SplitLines, CarriageReturnsBelongToTheBreak) {
  EXPECT_EQ(split_lines("a\r\nb"), (TextLines{"a", "b"}));
  EXPECT_EQ(split_lines("a\n"), (TextLines{"a"}));
  EXPECT_EQ(split_lines("\n"), (TextLines{""}));
  EXPECT_EQ(split_lines("a\rb"), (TextLines{"a\rb"}));
  EXPECT_EQ(split_lines(""), TextLines{});
}

TEST(LineLengthLimit, HalfTheBodyFontPerCharacter) {
  EXPECT_EQ(line_length_limit(170.0F), 87u);  // A4 with 20 mm margins
  EXPECT_EQ(line_length_limit(175.9F), 90u);  // Letter with 20 mm margins
  EXPECT_EQ(line_length_limit(1.0F), 0u);
  EXPECT_EQ(line_length_limit(-30.0F), 0u);
  EXPECT_EQ(line_length_limit(1.0e30F), 1000000u);
}

TEST(WrapBody, ParagraphsAndGreedyPacking) {
  const std::string w85(85, 'a');
  const std::string w86(86, 'b');
  struct Case {
    std::string name;
    std::string text;
    std::size_t limit;
    TextLines lines;
  };
  const Case cases[] = {
      {"empty text", "", 87, {}},
      {"two line feeds give one empty line", "a\n\nb", 87, {"a", "", "b"}},
      {"final line feed adds nothing", "a\n", 87, {"a"}},
      {"CRLF", "a\r\nb", 87, {"a", "b"}},
      {"lone CR is white space", "a\rb", 87, {"a b"}},
      {"white space only", " \t ", 87, {""}},
      {"runs and tabs collapse", "  x\t\ty   z ", 87, {"x y z"}},
      {"85 + 1 + 1 fits", w85 + " c", 87, {w85 + " c"}},
      {"86 + 1 + 1 does not", w86 + " c", 87, {w86, "c"}},
      {"umlauts count two bytes", "\xC3\xBC\xC3\xBC \xC3\xBC", 5, {"\xC3\xBC\xC3\xBC", "\xC3\xBC"}},
      {"greedy", "aa bb cc dd", 5, {"aa bb", "cc dd"}},
      {"no-break space is white space",
       "a\xC2\xA0"
       "b",
       87,
       {"a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_body(c.text, c.limit), c.lines) << c.name;
}

TEST(WrapBody, OverLongWordsAreCutAtTheLimit) {
  const std::string word(200, 'x');
  const auto lines = wrap_body(word, 87);
  EXPECT_EQ(lines, (TextLines{std::string(87, 'x'), std::string(87, 'x'), std::string(26, 'x')}));
  // The last piece takes the next word when it fits.
  EXPECT_EQ(wrap_body("abcdefg hi", 5), (TextLines{"abcde", "fg hi"}));
  // Never inside a character: four bytes of "ü" are two characters.
  EXPECT_EQ(wrap_body("\xC3\xBC\xC3\xBC\xC3\xBC", 5), (TextLines{"\xC3\xBC\xC3\xBC", "\xC3\xBC"}));
  // A character longer than the limit stands alone.
  EXPECT_EQ(wrap_body("\xE2\x82\xAC\xE2\x82\xAC", 2), (TextLines{"\xE2\x82\xAC", "\xE2\x82\xAC"}));
  // With no room at all (absurd margins) words stay whole, one to a line.
  EXPECT_EQ(wrap_body("abc de", 0), (TextLines{"abc", "de"}));
}

}  // namespace
}  // namespace tavio::gdt
