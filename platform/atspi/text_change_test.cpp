// Telling an insertion from other changes of a text, with offsets in characters.

#include "platform/atspi/text_change.h"

#include <gtest/gtest.h>

namespace tavio::platform::atspi {
namespace {

// Slack is the larger of 2 and a fifth of the length, so for 9 characters a middle of 7 to 11
// counts as the insertion: the added space makes 10 and passes, while the doubled word makes 18
// and is `other`.
TEST(TextChange, AnInsertionIsTheChangeConfinedToItsPlaceOfAboutItsLength) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    // Character offsets into `before`, not bytes: the caret after "Grüße " is 6, though that text
    // takes 8 bytes in UTF-8.
    TextRange range;
    // Set by hand rather than measured from `after`, so a row can claim 2 characters where none
    // arrived; slack alone would accept that, and only the check for a non-empty middle makes it
    // `partial`.
    std::size_t inserted;
    TextChange want;
  };
  const Case cases[] = {
      {"at the caret", "Befund: ", "Befund: Blutdruck", {8, 8}, 9, TextChange::inserted},
      {"in place of the selection",
       "alpha beta gamma",
       "alpha Blutdruck gamma",
       {6, 10},
       9,
       TextChange::inserted},
      {"after the selection, which stays",
       "alpha beta gamma",
       "alpha betaBlutdruck gamma",
       {10, 10},
       9,
       TextChange::inserted},
      {"letters before the caret count in characters",
       "Grüße ",
       "Grüße Blutdruck",
       {6, 6},
       9,
       TextChange::inserted},
      {"a toolkit's added space is still the insertion",
       "a",
       "a Blutdruck",
       {1, 1},
       9,
       TextChange::inserted},
      {"nothing changed", "alpha beta", "alpha beta", {6, 10}, 9, TextChange::unchanged},
      {"the selection gone and nothing yet in its place",
       "alpha beta gamma",
       "alpha  gamma",
       {6, 10},
       9,
       TextChange::partial},
      {"a short text over a selection deleted without it",
       "alpha beta gamma",
       "alpha  gamma",
       {6, 10},
       2,
       TextChange::partial},
      {"one character at the caret, nothing added", "ab", "ab", {1, 1}, 1, TextChange::unchanged},
      {"one character where the selection was",
       "alpha beta gamma",
       "alpha j gamma",
       {6, 10},
       1,
       TextChange::inserted},
      {"twice the text is another change",
       "x",
       "xBlutdruckBlutdruck",
       {1, 1},
       9,
       TextChange::other},
      {"the text before the caret changed",
       "Befund: ",
       "befund: Blutdruck",
       {8, 8},
       9,
       TextChange::other},
      {"the text after the selection changed",
       "alpha beta gamma",
       "alpha Blutdruck",
       {6, 10},
       9,
       TextChange::other},
      {"a shorter text", "alpha beta gamma", "al", {6, 10}, 9, TextChange::other},
  };
  for (const Case& c : cases) {
    // Every row fails at the same line below, so the trace is what tells which one it was.
    SCOPED_TRACE(c.name);
    // An EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(classify_text_change(c.before, c.after, c.range, c.inserted), c.want);
  }
}

}  // namespace
}  // namespace tavio::platform::atspi
