#pragma once
// Reads a written PDF back through poppler-utils (pdfinfo, pdftotext, pdftoppm), so tests check
// what a viewer shows rather than what a writer was asked to draw.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavio::testing {

// pdfinfo's report ("Title:", "Pages:", "Page size:", "PDF version:" ...).
std::string pdf_info(const std::filesystem::path& pdf);

// The text of one page (1-based) in UTF-8, or of every page when `page` is 0.
std::string pdf_text(const std::filesystem::path& pdf, int page = 0);

// A page rendered at 72 dpi in grey levels (0 black, 255 white).
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  // Pixels darker than mid-grey in the rows between `from` and `to`, given as fractions of the
  // page height measured from the top.
  std::size_t dark_pixels(double from, double to) const;
};

// Empty (and a test failure) when pdftoppm fails. Its image goes into `work_folder`.
GreyPage render_page(const std::filesystem::path& pdf, int page,
                     const std::filesystem::path& work_folder);

}  // namespace tavio::testing
