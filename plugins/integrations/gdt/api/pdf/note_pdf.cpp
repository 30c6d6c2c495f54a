/*
 * Lays out a note as a PDF and puts it at its output path. The text is wrapped and every line gets
 * its page and height before any body text is drawn, because each footer shows the total number of
 * pages. Pages are then drawn in order, with TextPen encoding the text and counting the characters
 * it had to drop. The output file is created only after the drawing, then written and finally
 * placed. Heights are millimetres from the bottom of the page, so moving down means subtracting.
 */
#include "plugins/integrations/gdt/api/pdf/note_pdf.h"

#include <fmt/format.h>

#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "plugins/integrations/gdt/api/pdf/note_text.h"
#include "plugins/integrations/gdt/api/pdf/win_ansi_text.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/file_names.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kNotePdfTarget = "gdt::pdf";
constexpr std::string_view kNotePdfCategory = "gdt.pdf";

constexpr float kBodyFontPt = 11.0F;
// The line advances are 1.4 times the font size in millimetres: 11 x 0.352778 x 1.4 is about 5.43.
// A new font size needs a new advance.
constexpr float kBodyAdvanceMm = 5.4327807F;
constexpr float kSmallFontPt = 10.0F;
constexpr float kSmallAdvanceMm = 4.938892F;
constexpr float kMmPerPt = 0.352778F;
constexpr RgbColor kRuleColor{0.7F, 0.7F, 0.7F};
constexpr float kRuleWidthPt = 0.5F;

struct BodyPlacement {
  std::size_t page = 0;  // from 0
  float y = 0.0F;
};

// Every body line's page and baseline. A page opened by a break always takes the line that
// caused it, also when its start lies below the limit.
std::vector<BodyPlacement> place_body(std::size_t lines, float page_start, float bottom_limit) {
  std::vector<BodyPlacement> out;
  out.reserve(lines);
  std::size_t page = 0;
  float y = page_start;
  for (std::size_t i = 0; i < lines; ++i) {
    // With a start of 30 and a limit of 20, baselines fall at 30 and 24.57; the next would be
    // 19.13, so it opens a page at 30. The limit is tested once per line, so a start below it
    // gives one line per page rather than an endless loop.
    if (y < bottom_limit) {
      ++page;
      y = page_start;
    }
    out.push_back({page, y});
    y -= kBodyAdvanceMm;
  }
  return out;
}

// Paths need not be valid UTF-8, so the conversion may replace bytes; the text is for messages and
// results, not for opening files.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace

// Sizes are in millimetres, and any paper other than letter gets A4.
PageSize page_size(PaperSize paper) {
  return paper == PaperSize::letter ? PageSize{215.9F, 279.4F} : PageSize{210.0F, 297.0F};
}

// Page text has to pass through here, since the document expects WinAnsi bytes and the dropped
// characters are added up for the warning at the end.
void TextPen::text(std::size_t page, std::string_view utf8, PdfFontRef font, float size_pt,
                   float x_mm, float y_mm) {
  WinAnsiText encoded = to_win_ansi(utf8);
  dropped_ += encoded.dropped;
  doc_.draw_text(page, encoded.bytes, font, size_pt, x_mm, y_mm);
}

// Returns the height below the header, or y0 with nothing drawn when there is no text. From 277,
// two lines bring y down to about 267.1, the rule lies at 265.1 and the result is 260.1.
float draw_pdf_header(TextPen& pen, std::size_t page, std::string_view header_html,
                      PdfFontRef regular, PdfFontRef bold, float y0, float text_width, float left) {
  if (header_html.empty()) return y0;
  const auto lines = split_lines(html_to_plain_text(header_html));
  if (lines.empty()) return y0;
  float y = y0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line serves as the heading and is the only bold one.
    pen.text(page, utf8::trim(lines[i]), i == 0 ? bold : regular, kSmallFontPt, left, y);
    y -= kSmallAdvanceMm;
  }
  pen.document().draw_line(page, kRuleColor, kRuleWidthPt, left, y - 2.0F, left + text_width,
                           y - 2.0F);
  return y - 2.0F - 5.0F;
}

void draw_pdf_footer(TextPen& pen, std::size_t page, std::string_view footer_html,
                     PdfFontRef regular, float bottom, float text_width, float left,
                     std::size_t number, std::size_t total) {
  const std::string plain = footer_html.empty() ? std::string() : html_to_plain_text(footer_html);
  pen.document().draw_line(page, kRuleColor, kRuleWidthPt, left, bottom + 15.0F, left + text_width,
                           bottom + 15.0F);
  float y = bottom + 10.0F;
  for (const std::string& line : split_lines(plain)) {
    pen.text(page, utf8::trim(line), regular, kSmallFontPt, left, y);
    y -= kSmallAdvanceMm;
  }
  const std::string label = fmt::format("Seite {} von {}", number, total);
  // Estimates the width at half the font size per character, since no font metrics are at hand.
  // "Seite 1 von 3" has 13 characters, which gives about 22.9 mm. The label is plain ASCII, so its
  // bytes equal its characters.
  const float label_width = static_cast<float>(label.size()) * kSmallFontPt * 0.5F * kMmPerPt;
  // Shares its baseline with the first footer line, aligned to the right edge by the estimate
  // above.
  pen.text(page, label, regular, kSmallFontPt, left + text_width - label_width, bottom + 10.0F);
}

// Font, serialising and writing failures come back as EncodingError, while failing to create or
// place the file gives FileError. Each failure is logged with the name redacted and also left as a
// breadcrumb.
std::expected<PdfResult, GdtError> generate_note_pdf(PdfWriter& writer, FileSystem& fs,
                                                     const GdtPdfSettings& settings,
                                                     std::string_view note_text,
                                                     const std::optional<std::string>& patient_name,
                                                     const PdfOutput& output) {
  const PageSize size = page_size(settings.paperSize);
  const std::string out_text = path_text(output.path);
  // Export files are named after the patient: the name stays out of records that reach the
  // crash service.
  const std::string logged_path = path_with_redacted_name(output.path);
  TAVIO_DEBUG(kNotePdfTarget, "Generating PDF, patient={}, output={}, paper={}",
              patient_name ? *patient_name : std::string("unknown"), out_text,
              settings.paperSize == PaperSize::letter ? "Letter" : "A4");
  const std::string title = patient_name ? "Note - " + *patient_name : std::string("Note");
  // The title is document metadata and takes the PDF document encoding, unlike page text, which
  // TextPen converts to WinAnsi.
  auto doc = writer.create(to_pdf_doc_encoding(title));

  auto regular = doc->register_font(StandardFont::helvetica);
  if (!regular) {
    TAVIO_ERROR(kNotePdfTarget, "Failed to load Helvetica font, error={}", regular.error());
    add_breadcrumb(kNotePdfCategory, log::Level::error,
                   "Failed to load Helvetica font: " + regular.error());
    return std::unexpected(GdtError::EncodingError{"Failed to load font: " + regular.error()});
  }
  auto bold = doc->register_font(StandardFont::helvetica_bold);
  if (!bold) {
    TAVIO_ERROR(kNotePdfTarget, "Failed to load HelveticaBold font, error={}", bold.error());
    add_breadcrumb(kNotePdfCategory, log::Level::error,
                   "Failed to load HelveticaBold font: " + bold.error());
    return std::unexpected(GdtError::EncodingError{"Failed to load bold font: " + bold.error()});
  }

  const PageMargins& m = settings.margins;
  const float text_width = size.width_mm - m.left - m.right;
  const float top_line = size.height_mm - m.top;
  // Keeps body baselines 5 mm or more above the footer rule, which lies 15 mm over the margin. The
  // space stays reserved when the footer is off.
  const float bottom_limit = m.bottom + 20.0F;
  const auto body = wrap_body(note_text, line_length_limit(text_width));

  TextPen pen(*doc);
  std::size_t page = doc->add_page(size.width_mm, size.height_mm);
  // Draws the header and returns where the body starts. An enabled header without text draws
  // nothing but still moves the body down by 5 mm.
  auto header = [&](std::size_t on) {
    if (!settings.headerEnabled) return top_line;
    return draw_pdf_header(pen, on, settings.headerHtml, *regular, *bold, top_line, text_width,
                           m.left) -
           5.0F;
  };
  // The header is the same on every page, so every page's body starts where page 1's does.
  const float page_start = header(page);
  const auto placements = place_body(body.size(), page_start, bottom_limit);
  // Placements count pages from 0, hence the addition. An empty note still gets one page with its
  // header and footer.
  const std::size_t total = placements.empty() ? 1 : placements.back().page + 1;
  auto footer = [&](std::size_t on) {
    if (!settings.footerEnabled) return;
    draw_pdf_footer(pen, on, settings.footerHtml, *regular, m.bottom, text_width, m.left, on + 1,
                    total);
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Placements move on by one page at a time, so adding a single page keeps the document's index
    // equal to the planned one. The old page gets its footer before it is left.
    if (placements[i].page != page) {
      footer(page);
      page = doc->add_page(size.width_mm, size.height_mm);
      (void)header(page);
    }
    pen.text(page, body[i], *regular, kBodyFontPt, m.left, placements[i].y);
  }
  // The loop draws footers only at page breaks, so the last page, or the only one, gets its footer
  // here.
  footer(page);
  if (pen.dropped() > 0) {
    TAVIO_WARN(kNotePdfTarget, "PDF text held characters the standard fonts cannot show, dropped={}",
               pen.dropped());
  }

  // Comes after fonts and layout, so a font failure returns before any output file is created.
  auto file = PendingPdfFile::create(fs, output);
  if (!file) {
    TAVIO_ERROR(kNotePdfTarget, "Failed to create PDF file, path={}, error={}", logged_path,
                file.error().message);
    add_breadcrumb(kNotePdfCategory, log::Level::error,
                   fmt::format("Failed to create PDF output file {}: {}", redact_path(output.path),
                               file.error().message));
    return std::unexpected(GdtError::FileError{file.error()});
  }
  auto bytes = doc->serialize();
  // Starts out as success and is replaced only if there are bytes to write. The condition below
  // therefore has to test bytes as well, or a failed serialize would go unnoticed.
  std::expected<void, IoError> written;
  if (bytes) written = file->write(*bytes);
  if (!bytes || !written) {
    const std::string why = bytes ? written.error().message : bytes.error();
    TAVIO_ERROR(kNotePdfTarget, "Failed to save PDF, path={}, error={}", logged_path, why);
    add_breadcrumb(kNotePdfCategory, log::Level::error,
                   fmt::format("Failed to save PDF to {}: {}", redact_path(output.path), why));
    return std::unexpected(GdtError::EncodingError{"Failed to save PDF: " + why});
  }
  // Final step, reached only after a complete write. The path it returns, not the requested one,
  // is what the caller gets back.
  auto placed = file->place();
  if (!placed) {
    TAVIO_ERROR(kNotePdfTarget, "Failed to create PDF file, path={}, error={}", logged_path,
                placed.error().message);
    add_breadcrumb(kNotePdfCategory, log::Level::error,
                   fmt::format("Failed to create PDF output file {}: {}", redact_path(output.path),
                               placed.error().message));
    return std::unexpected(GdtError::FileError{placed.error()});
  }
  const std::string final_text = path_text(*placed);
  TAVIO_INFO(kNotePdfTarget, "PDF generated, path={}, pages={}", path_with_redacted_name(*placed),
             page + 1);
  return PdfResult{true, final_text, std::nullopt};
}

}  // namespace tavio::gdt
