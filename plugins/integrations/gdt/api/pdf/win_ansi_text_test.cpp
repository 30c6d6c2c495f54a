/*
 * Pins both conversions: a table of inputs with the expected Windows-1252 bytes and dropped
 * counts, and direct comparisons for PDFDocEncoding. Non-ASCII text is written as escaped bytes,
 * and a literal is split where the next character is a hexadecimal digit, which the escape would
 * otherwise swallow.
 */
#include "plugins/integrations/gdt/api/pdf/win_ansi_text.h"

#include <gtest/gtest.h>

namespace tavio::gdt {
namespace {

TEST(WinAnsiText, KeepsTransliteratesOrDrops) {
  struct Case {
    std::string name;
    std::string utf8;
    std::string bytes;
    std::size_t dropped;
  };
  const Case cases[] = {
      {"ASCII", "BP 120/80", "BP 120/80", 0},
      {"umlauts and sharp s", "M\xC3\xBCller \xC3\x9F", "M\xFCller \xDF", 0},
      {"euro and en dash are in the code page", "\xE2\x82\xAC \xE2\x80\x93", "\x80 \x96", 0},
      {"less or equal", "HbA1c \xE2\x89\xA4 7", "HbA1c <= 7", 0},
      {"greater or equal", "\xE2\x89\xA5", ">=", 0},
      {"arrows", "a \xE2\x86\x92 b \xE2\x86\x90 c \xE2\x87\x92 d", "a -> b <- c => d", 0},
      {"minus sign",
       "\xE2\x88\x92"
       "5",
       "-5", 0},
      {"micro sign from Greek mu", "5 \xCE\xBCg", "5 \xB5g", 0},
      {"letters with a stroke", "\xC5\x81\xC3\xB3\x64\xC5\xBA",
       "L\xF3"
       "dz",
       0},
      {"double acute by decomposition", "Erd\xC5\x91s", "Erdos", 0},
      {"ligature", "\xEF\xAC\x81le", "file", 0},
      {"fraction by decomposition", "\xE2\x85\x93", "1/3", 0},
      {"Cyrillic has no plain form",
       "a\xD0\x96"
       "b",
       "ab", 1},
      {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "", 2},
      {"emoji", "ok \xF0\x9F\x98\x80", "ok ", 1},
      {"control characters",
       "a\tb\x01"
       "c",
       "abc", 2},
      {"invalid UTF-8",
       "a\xFF"
       "b",
       "ab", 1},
  };
  for (const auto& c : cases) {
    const WinAnsiText out = to_win_ansi(c.utf8);
    EXPECT_EQ(out.bytes, c.bytes) << c.name;
    EXPECT_EQ(out.dropped, c.dropped) << c.name;
  }
}

TEST(WinAnsiText, PdfDocEncodingMovesTheHighRange) {
  EXPECT_EQ(to_pdf_doc_encoding("Note - M\xC3\xBCller, Hans"), "Note - M\xFCller, Hans");
  // In Windows-1252 these two characters are 0x80 and 0x95, so reusing those bytes would turn the
  // euro sign into a bullet.
  EXPECT_EQ(to_pdf_doc_encoding("\xE2\x82\xAC\xE2\x80\xA2"), "\xA0\x80");  // euro, bullet
  // The arrow goes through the plain forms, while the Cyrillic letter has none and disappears;
  // this conversion reports no count.
  EXPECT_EQ(to_pdf_doc_encoding("a \xE2\x86\x92 b\xD0\x96"), "a -> b");
}

}  // namespace
}  // namespace tavio::gdt
