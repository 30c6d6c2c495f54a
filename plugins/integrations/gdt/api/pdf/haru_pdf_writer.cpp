/*
 * Implements the PdfWriter and PdfDocument interfaces on top of libharu. A document hands out
 * fonts and pages as indexes into its own vectors, and the draw calls turn those back into libharu
 * handles and millimetres into points. Draw calls return nothing, so a failure in one of them
 * stays in the error slot until serialize looks there. Fonts must be registered and pages added
 * before anything is drawn with them.
 */
#include <fmt/format.h>
#include <hpdf.h>

#include <vector>

#include "plugins/integrations/gdt/api/pdf/pdf_writer.h"

namespace tavio::gdt {
namespace {

// libharu reports through a callback; the document keeps the last report and every call is
// checked by its return value, so no report is lost and nothing jumps over C frames.
struct ErrorSlot {
  HPDF_STATUS code = HPDF_OK;
  HPDF_STATUS detail = 0;
};

// libharu calls this while one of its own functions is running, so it only stores the values and
// returns. A later report overwrites an earlier one.
void remember_error(HPDF_STATUS code, HPDF_STATUS detail, void* user_data) {
  auto* slot = static_cast<ErrorSlot*>(user_data);
  slot->code = code;
  slot->detail = detail;
}

const char* font_name(StandardFont font) {
  return font == StandardFont::helvetica_bold ? "Helvetica-Bold" : "Helvetica";
}

class HaruDocument final : public PdfDocument {
 public:
  explicit HaruDocument(std::string_view title)
      : errors_(std::make_unique<ErrorSlot>()), doc_(HPDF_New(remember_error, errors_.get())) {
    // A failed creation leaves the object usable: register_font and serialize return an error, and
    // add_page records null pages that the draw calls skip.
    if (doc_ == nullptr) return;
    HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
    const std::string text(title);
    HPDF_SetInfoAttr(doc_, HPDF_INFO_TITLE, text.c_str());
  }
  ~HaruDocument() override {
    // Frees the pages and fonts along with the document, so the handles in the two vectors need no
    // release of their own. The error slot is still alive here, since members are destroyed after
    // this body.
    if (doc_ != nullptr) HPDF_Free(doc_);
  }
  // A copy would free the same libharu document a second time.
  HaruDocument(const HaruDocument&) = delete;
  HaruDocument& operator=(const HaruDocument&) = delete;

  std::expected<PdfFontRef, std::string> register_font(StandardFont font) override {
    if (doc_ == nullptr)
      return std::unexpected(std::string("the PDF document could not be created"));
    HPDF_Font f = HPDF_GetFont(doc_, font_name(font), "WinAnsiEncoding");
    // Taking the error also clears it, so a failed font does not make a later serialize fail.
    if (f == nullptr) return std::unexpected(take_error());
    fonts_.push_back(f);
    return PdfFontRef{static_cast<int>(fonts_.size() - 1)};
  }

  std::size_t add_page(float width_mm, float height_mm) override {
    HPDF_Page page = doc_ != nullptr ? HPDF_AddPage(doc_) : nullptr;
    if (page != nullptr) {
      HPDF_Page_SetWidth(page, width_mm * kPointsPerMm);
      HPDF_Page_SetHeight(page, height_mm * kPointsPerMm);
    }
    // A failed page is stored as null to keep the returned index and the numbering of later pages
    // in step.
    pages_.push_back(page);
    return pages_.size() - 1;
  }

  void draw_text(std::size_t page, std::string_view win_ansi, PdfFontRef font, float size_pt,
                 float x_mm, float y_mm) override {
    HPDF_Page p = page_at(page);
    // An unknown page or font index draws nothing and leaves no error behind.
    if (p == nullptr || font.id < 0 || static_cast<std::size_t>(font.id) >= fonts_.size()) return;
    // libharu takes C strings; the encoder has already left out every control character.
    const std::string text(win_ansi);
    // libharu accepts text output only between BeginText and EndText. Positions count from the
    // lower left corner of the page, with y growing upwards.
    HPDF_Page_BeginText(p);
    HPDF_Page_SetFontAndSize(p, fonts_[static_cast<std::size_t>(font.id)], size_pt);
    HPDF_Page_TextOut(p, x_mm * kPointsPerMm, y_mm * kPointsPerMm, text.c_str());
    HPDF_Page_EndText(p);
  }

  void draw_line(std::size_t page, RgbColor stroke, float width_pt, float x1_mm, float y1_mm,
                 float x2_mm, float y2_mm) override {
    HPDF_Page p = page_at(page);
    if (p == nullptr) return;
    // Colour and width must be set before MoveTo, because libharu refuses them once a path has
    // been started.
    HPDF_Page_SetRGBStroke(p, stroke.r, stroke.g, stroke.b);
    HPDF_Page_SetLineWidth(p, width_pt);
    HPDF_Page_MoveTo(p, x1_mm * kPointsPerMm, y1_mm * kPointsPerMm);
    HPDF_Page_LineTo(p, x2_mm * kPointsPerMm, y2_mm * kPointsPerMm);
    HPDF_Page_Stroke(p);
  }

  std::expected<std::string, std::string> serialize() override {
    if (doc_ == nullptr)
      return std::unexpected(std::string("the PDF document could not be created"));
    // Reports what went wrong in earlier page or draw calls, before a damaged document is saved.
    if (errors_->code != HPDF_OK) return std::unexpected(take_error());
    if (HPDF_SaveToStream(doc_) != HPDF_OK) return std::unexpected(take_error());
    std::string bytes;
    bytes.reserve(HPDF_GetStreamSize(doc_));
    std::vector<HPDF_BYTE> chunk(64 * 1024);
    for (;;) {
      // Carries the buffer's capacity in and the number of bytes read out, so it has to be set
      // again for each read.
      HPDF_UINT32 size = static_cast<HPDF_UINT32>(chunk.size());
      const HPDF_STATUS st = HPDF_ReadFromStream(doc_, chunk.data(), &size);
      // Appended before the status is looked at, since the last bytes can arrive together with the
      // end-of-stream status. A document of 100,000 bytes takes a read of 65,536 and one of
      // 34,464.
      bytes.append(reinterpret_cast<const char*>(chunk.data()), size);
      if (st == HPDF_STREAM_EOF) {
        // The end of the stream is reported like an error; it is none.
        (void)take_error();
        break;
      }
      if (st != HPDF_OK) return std::unexpected(take_error());
    }
    return bytes;
  }

 private:
  HPDF_Page page_at(std::size_t page) const {
    return page < pages_.size() ? pages_[page] : nullptr;
  }

  // Turns the stored report into text, then clears both the slot and libharu's own error state so
  // that the document can be used again. Callers have already ruled out a null document.
  std::string take_error() {
    const std::string text =
        fmt::format("libharu error 0x{:04X} (detail {})", errors_->code, errors_->detail);
    errors_->code = HPDF_OK;
    errors_->detail = 0;
    HPDF_ResetError(doc_);
    return text;
  }

  // Must stay declared before doc_: members are initialised in this order, and HPDF_New is given
  // the slot's address. Being on the heap, the slot keeps that address.
  std::unique_ptr<ErrorSlot> errors_;
  HPDF_Doc doc_ = nullptr;
  std::vector<HPDF_Font> fonts_;
  std::vector<HPDF_Page> pages_;
};

class HaruPdfWriter final : public PdfWriter {
 public:
  std::unique_ptr<PdfDocument> create(std::string_view title) override {
    return std::make_unique<HaruDocument>(title);
  }
};

}  // namespace

std::shared_ptr<PdfWriter> haru_pdf_writer() { return std::make_shared<HaruPdfWriter>(); }

}  // namespace tavio::gdt
