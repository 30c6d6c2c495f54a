#pragma once
// Text for the PDF standard fonts, which only know WinAnsiEncoding (Windows-1252). Characters
// outside it take a plain form where one exists ("≤" gives "<=", "ł" gives "l", "ő" gives "o")
// rather than vanishing; what has no plain form is left out and counted.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavio::gdt {

struct WinAnsiText {
  std::string bytes;        // Windows-1252
  std::size_t dropped = 0;  // characters left out
};

// Control characters are left out too (and counted): the fonts draw nothing sensible for them.
WinAnsiText to_win_ansi(std::string_view utf8);

// The same text in PDFDocEncoding, the encoding of document information such as the title. It
// agrees with Windows-1252 except in the range 0x80 to 0x9F.
std::string to_pdf_doc_encoding(std::string_view utf8);

}  // namespace tavio::gdt
