#pragma once
// The PDF writer the note renderer draws through: standard Type 1 fonts (not embedded), text
// runs and thin lines, positions in millimetres from the bottom-left corner of a page. The real
// one is libharu; tests put their own around it to make fonts or saving fail.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavio::gdt {

enum class StandardFont { helvetica, helvetica_bold };

struct PdfFontRef {
  int id = -1;
  friend bool operator==(const PdfFontRef&, const PdfFontRef&) = default;
};

struct RgbColor {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
};

inline constexpr float kPointsPerMm = 2.834646F;

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  // Fails with the writer's error text.
  virtual std::expected<PdfFontRef, std::string> register_font(StandardFont font) = 0;
  // Appends a page; pages are numbered from 0 in the order they were added.
  virtual std::size_t add_page(float width_mm, float height_mm) = 0;
  // `win_ansi` holds Windows-1252 bytes.
  virtual void draw_text(std::size_t page, std::string_view win_ansi, PdfFontRef font,
                         float size_pt, float x_mm, float y_mm) = 0;
  virtual void draw_line(std::size_t page, RgbColor stroke, float width_pt, float x1_mm,
                         float y1_mm, float x2_mm, float y2_mm) = 0;
  // The whole file, PDF 1.3.
  virtual std::expected<std::string, std::string> serialize() = 0;
};

class PdfWriter {
 public:
  virtual ~PdfWriter() = default;
  // A document without pages; `title` is already in PDFDocEncoding.
  virtual std::unique_ptr<PdfDocument> create(std::string_view title) = 0;
};

std::shared_ptr<PdfWriter> haru_pdf_writer();

}  // namespace tavio::gdt
