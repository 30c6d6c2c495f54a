#pragma once
// Test double: a PDF writer that records what is drawn (text in Windows-1252 bytes, lines,
// pages) and can be told to fail a font registration or the save. Optionally passes every call
// on to a real writer, so the same document can also be checked as a file.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/integrations/gdt/api/pdf/pdf_writer.h"

namespace tavio::gdt::testing {

struct DrawnText {
  std::size_t page = 0;
  std::string text;
  int font = -1;
  float size_pt = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
};

struct DrawnLine {
  std::size_t page = 0;
  float x1 = 0.0F, y1 = 0.0F, x2 = 0.0F, y2 = 0.0F;
  float width_pt = 0.0F;
};

struct RecordedDocument {
  std::string title;
  std::vector<std::pair<float, float>> pages;  // width, height in mm
  std::vector<DrawnText> texts;
  std::vector<DrawnLine> lines;
  std::vector<StandardFont> fonts;

  std::vector<DrawnText> texts_on(std::size_t page) const {
    std::vector<DrawnText> out;
    for (const auto& t : texts) {
      if (t.page == page) out.push_back(t);
    }
    return out;
  }
};

class RecordingPdfWriter final : public PdfWriter {
 public:
  explicit RecordingPdfWriter(std::shared_ptr<PdfWriter> inner = nullptr)
      : inner_(std::move(inner)) {}

  std::optional<StandardFont> fail_font;
  std::optional<std::string> fail_save;
  // The save throws, as a job that ends abnormally would.
  bool throw_on_save = false;

  std::unique_ptr<PdfDocument> create(std::string_view title) override {
    auto record = std::make_shared<RecordedDocument>();
    record->title = std::string(title);
    {
      std::lock_guard lock(mu_);
      documents_.push_back(record);
    }
    return std::make_unique<Document>(*this, record, inner_ ? inner_->create(title) : nullptr);
  }

  std::shared_ptr<RecordedDocument> last() const {
    std::lock_guard lock(mu_);
    return documents_.empty() ? nullptr : documents_.back();
  }
  std::size_t documents() const {
    std::lock_guard lock(mu_);
    return documents_.size();
  }

 private:
  class Document final : public PdfDocument {
   public:
    Document(RecordingPdfWriter& owner, std::shared_ptr<RecordedDocument> record,
             std::unique_ptr<PdfDocument> inner)
        : owner_(owner), record_(std::move(record)), inner_(std::move(inner)) {}

    std::expected<PdfFontRef, std::string> register_font(StandardFont font) override {
      if (owner_.fail_font == font) return std::unexpected(std::string("no such font here"));
      record_->fonts.push_back(font);
      if (inner_) return inner_->register_font(font);
      return PdfFontRef{static_cast<int>(record_->fonts.size() - 1)};
    }
    std::size_t add_page(float width_mm, float height_mm) override {
      record_->pages.emplace_back(width_mm, height_mm);
      if (inner_) (void)inner_->add_page(width_mm, height_mm);
      return record_->pages.size() - 1;
    }
    void draw_text(std::size_t page, std::string_view win_ansi, PdfFontRef font, float size_pt,
                   float x_mm, float y_mm) override {
      record_->texts.push_back({page, std::string(win_ansi), font.id, size_pt, x_mm, y_mm});
      if (inner_) inner_->draw_text(page, win_ansi, font, size_pt, x_mm, y_mm);
    }
    void draw_line(std::size_t page, RgbColor stroke, float width_pt, float x1, float y1, float x2,
                   float y2) override {
      record_->lines.push_back({page, x1, y1, x2, y2, width_pt});
      if (inner_) inner_->draw_line(page, stroke, width_pt, x1, y1, x2, y2);
    }
    std::expected<std::string, std::string> serialize() override {
      if (owner_.throw_on_save) throw std::runtime_error("writer broke");
      if (owner_.fail_save) return std::unexpected(*owner_.fail_save);
      if (inner_) return inner_->serialize();
      return std::string("%PDF-1.3\n%recorded\n");
    }

   private:
    RecordingPdfWriter& owner_;
    std::shared_ptr<RecordedDocument> record_;
    std::unique_ptr<PdfDocument> inner_;
  };

  std::shared_ptr<PdfWriter> inner_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<RecordedDocument>> documents_;
};

}  // namespace tavio::gdt::testing
