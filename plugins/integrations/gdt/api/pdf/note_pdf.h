#pragma once
// The note PDF: plain note text laid out on A4 or Letter pages with an optional text header on
// every page and a footer with the page label "Seite N von M". Runs to its end on the calling
// thread (the commands put it on the blocking pool).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/api/pdf/pdf_file_output.h"
#include "plugins/integrations/gdt/api/pdf/pdf_result.h"
#include "plugins/integrations/gdt/api/pdf/pdf_writer.h"
#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"

namespace tavio::gdt {

struct PageSize {
  float width_mm = 0.0F;
  float height_mm = 0.0F;
};

PageSize page_size(PaperSize paper);

// Draws text runs through the document's WinAnsi fonts and counts the characters those fonts
// could not show.
class TextPen {
 public:
  explicit TextPen(PdfDocument& doc) : doc_(doc) {}
  PdfDocument& document() { return doc_; }
  void text(std::size_t page, std::string_view utf8, PdfFontRef font, float size_pt, float x_mm,
            float y_mm);
  std::size_t dropped() const { return dropped_; }

 private:
  PdfDocument& doc_;
  std::size_t dropped_ = 0;
};

// The header lines and the rule below them; the position below which the body may continue
// (before the renderer's own 5 mm). An empty header draws nothing and returns `y0`.
float draw_pdf_header(TextPen& pen, std::size_t page, std::string_view header_html,
                      PdfFontRef regular, PdfFontRef bold, float y0, float text_width, float left);

// The footer rule, the footer lines and the page label of page `number` of `total`.
void draw_pdf_footer(TextPen& pen, std::size_t page, std::string_view footer_html,
                     PdfFontRef regular, float bottom, float text_width, float left,
                     std::size_t number, std::size_t total);

// Fails with FileError when the file cannot be created or put in place, EncodingError when a
// font cannot be registered or the document cannot be saved.
std::expected<PdfResult, GdtError> generate_note_pdf(PdfWriter& writer, FileSystem& fs,
                                                     const GdtPdfSettings& settings,
                                                     std::string_view note_text,
                                                     const std::optional<std::string>& patient_name,
                                                     const PdfOutput& output);

}  // namespace tavio::gdt
