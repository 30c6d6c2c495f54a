/*
 * Tests note PDF generation from two sides. The layout and error tests use a recording writer that
 * keeps the fonts, texts, rules and page sizes of each document, so positions can be compared in
 * millimetres with y counted upward from the lower page edge. The NotePdfFile tests write through
 * the real writer, then read the file back as document info, page text and pixels. Each test has
 * its own temporary folder, and most go through render(), which replaces an existing target.
 */
#include "plugins/integrations/gdt/api/pdf/note_pdf.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plugins/integrations/gdt/test_support/recording_pdf_writer.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"
#include "testing/pdf_reader.h"

namespace tavio::gdt {
namespace {

using testing::RecordingPdfWriter;
using testing::TempFolder;

// Millimetres. It absorbs the rounding of the literals below and stays far under one body line
// step of about 5.43 mm, so a line that is off by one still fails.
constexpr float kTol = 0.01F;

// Every line is its own short paragraph, so the count of body lines equals `count` and wrapping
// plays no part. The final line feed adds no line, and 0 gives an empty text.
std::string numbered_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i) text += fmt::format("line {}\n", i);
  return text;
}

// Page labels in drawing order, picked out by their prefix. A test that uses this must not have
// header, body or footer text that starts with "Seite ".
std::vector<std::string> labels(const testing::RecordedDocument& doc) {
  std::vector<std::string> out;
  for (const auto& t : doc.texts) {
    if (t.text.starts_with("Seite ")) out.push_back(t.text);
  }
  return out;
}

GdtPdfSettings footer_only() {
  GdtPdfSettings s;
  s.footerEnabled = true;
  return s;
}

// The caller owns the writer because the recorded document is read from it after the call. The
// target is passed with keep_existing false, so a test may render to the same path several times
// and writer.last() then gives the newest document.
std::expected<PdfResult, GdtError> render(RecordingPdfWriter& writer,
                                          const GdtPdfSettings& settings, std::string_view text,
                                          const std::filesystem::path& out,
                                          std::optional<std::string> name = std::nullopt) {
  auto fs = real_file_system();
  return generate_note_pdf(writer, *fs, settings, text, name, PdfOutput{out, false});
}

TEST(NotePdfLayout, PageBreaksGiveTheLabelsAndTheLoggedCount) {
  TempFolder folder;
  struct Case {
    std::size_t lines;
    std::size_t pages;
  };
  // The counts sit on both sides of each page break: 44 lines fill one A4 page, so 45 needs a
  // second, 88 fills two and 89 needs a third. An empty note still gives one page with a label.
  for (const Case c :
       {Case{0, 1}, Case{1, 1}, Case{44, 1}, Case{45, 2}, Case{88, 2}, Case{89, 3}}) {
    tavio::testing::LogCapture logs;
    RecordingPdfWriter writer;
    const auto out = folder.path() / "note.pdf";
    auto result = render(writer, footer_only(), numbered_lines(c.lines), out);
    ASSERT_TRUE(result) << result.error().display();
    const auto doc = writer.last();
    ASSERT_EQ(doc->pages.size(), c.pages) << c.lines;
    // Page 1 already names the total, so the number of pages must be settled before the first
    // label is drawn.
    std::vector<std::string> expected;
    for (std::size_t p = 1; p <= c.pages; ++p)
      expected.push_back(fmt::format("Seite {} von {}", p, c.pages));
    EXPECT_EQ(labels(*doc), expected) << c.lines;
    EXPECT_TRUE(logs.contains(fmt::format("PDF generated, path={}, pages={}",
                                          (folder.path() / "<redacted>.pdf").string(), c.pages)));
    for (const auto& [w, h] : doc->pages) {
      EXPECT_EQ(w, 210.0F);
      EXPECT_EQ(h, 297.0F);
    }
  }
}

TEST(NotePdfLayout, FullA4PageHoldsFortyFourLinesFromTheTopLine) {
  TempFolder folder;
  RecordingPdfWriter writer;
  ASSERT_TRUE(render(writer, GdtPdfSettings{}, numbered_lines(45), folder.path() / "n.pdf"));
  const auto doc = writer.last();
  const auto first = doc->texts_on(0);
  ASSERT_EQ(first.size(), 44u);  // no footer: body lines only
  EXPECT_EQ(first.front().text, "line 1");
  EXPECT_NEAR(first.front().y, 277.0F, kTol);
  EXPECT_NEAR(first.back().y, 43.39F, kTol);
  EXPECT_EQ(first.front().x, 20.0F);
  EXPECT_EQ(first.front().size_pt, 11.0F);
  const auto second = doc->texts_on(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "line 45");
  EXPECT_NEAR(second[0].y, 277.0F, kTol);
}

TEST(NotePdfLayout, HeaderLinesRuleAndFooterPositions) {
  TempFolder folder;
  RecordingPdfWriter writer;
  GdtPdfSettings s;
  s.headerEnabled = true;
  s.headerHtml = "<b>Praxis Dr. Muster</b><br>Hauptstr. 1 &amp; 2";
  s.footerEnabled = true;
  s.footerHtml = "<p>Tel. 123</p><p>Fax 456</p>";
  ASSERT_TRUE(render(writer, s, "Befund", folder.path() / "n.pdf"));
  const auto doc = writer.last();
  // The font numbers checked below are positions in this list, so the regular font has to be
  // registered before the bold one.
  ASSERT_EQ(doc->fonts,
            (std::vector<StandardFont>{StandardFont::helvetica, StandardFont::helvetica_bold}));
  const auto texts = doc->texts_on(0);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0].text, "Praxis Dr. Muster");
  EXPECT_EQ(texts[0].font, 1);  // bold
  EXPECT_NEAR(texts[0].y, 277.0F, kTol);
  EXPECT_EQ(texts[1].text, "Hauptstr. 1 & 2");
  EXPECT_EQ(texts[1].font, 0);
  EXPECT_NEAR(texts[1].y, 277.0F - 4.938892F, kTol);
  EXPECT_EQ(texts[2].text, "Befund");
  // Each header line takes 4.938892 mm, which is 1.4 times 10 pt. Of the 12 mm below the two
  // lines, 2 lead down to the rule, 5 more belong to the header and the last 5 are the renderer's
  // own gap, so the body starts at about 255.12 mm.
  EXPECT_NEAR(texts[2].y, 277.0F - 2 * 4.938892F - 12.0F, kTol);
  EXPECT_EQ(texts[3].text, "Tel. 123Fax 456");  // paragraphs make no break
  EXPECT_NEAR(texts[3].y, 30.0F, kTol);
  EXPECT_EQ(texts[4].text, "Seite 1 von 1");
  // The label ends at the right margin by an estimated width, not a measured one: 13 characters at
  // 1.7639 mm, half of 10 pt, make 22.93 mm. The footer text shares its baseline.
  EXPECT_NEAR(texts[4].x, 190.0F - 22.93F, kTol);
  EXPECT_NEAR(texts[4].y, 30.0F, kTol);
  ASSERT_EQ(doc->lines.size(), 2u);
  EXPECT_NEAR(doc->lines[0].y1, 277.0F - 2 * 4.938892F - 2.0F, kTol);  // header rule
  EXPECT_EQ(doc->lines[0].x1, 20.0F);
  EXPECT_EQ(doc->lines[0].x2, 190.0F);
  EXPECT_EQ(doc->lines[0].width_pt, 0.5F);
  EXPECT_NEAR(doc->lines[1].y1, 35.0F, kTol);  // footer rule
}

TEST(NotePdfLayout, EmptyHeaderAndFooterHtml) {
  TempFolder folder;
  RecordingPdfWriter writer;
  GdtPdfSettings s;
  s.headerEnabled = true;
  s.footerEnabled = true;
  ASSERT_TRUE(render(writer, s, numbered_lines(50), folder.path() / "n.pdf"));
  const auto doc = writer.last();
  // No header text and no header rule: the body starts 5 mm below the top line on every page.
  EXPECT_NEAR(doc->texts_on(0).front().y, 272.0F, kTol);
  EXPECT_NEAR(doc->texts_on(1).front().y, 272.0F, kTol);
  // Each page: the footer rule and the label only.
  ASSERT_EQ(doc->lines.size(), 2u);
  EXPECT_NEAR(doc->lines[0].y1, 35.0F, kTol);
  // The label is the last text drawn on a page, after the body and any footer lines.
  EXPECT_EQ(doc->texts_on(1).back().text, "Seite 2 von 2");
}

TEST(NotePdfLayout, AbsurdMarginsLeaveAPageWithHeaderAndFooterOnly) {
  TempFolder folder;
  RecordingPdfWriter writer;
  GdtPdfSettings s = footer_only();
  // The top margin puts the start at 297 - 280 = 17 mm, already under the footer rule, and the
  // side margins leave 210 - 300 = -90 mm of width. The line limit is then 0, so "ab" and "cd"
  // become separate lines, and each one forces a page break before it is drawn.
  s.margins = PageMargins{280.0F, 150.0F, 20.0F, 150.0F};  // Y0 = 17, text width negative
  ASSERT_TRUE(render(writer, s, "ab cd", folder.path() / "n.pdf"));
  const auto doc = writer.last();
  ASSERT_EQ(doc->pages.size(), 3u);
  EXPECT_EQ(labels(*doc),
            (std::vector<std::string>{"Seite 1 von 3", "Seite 2 von 3", "Seite 3 von 3"}));
  EXPECT_EQ(doc->texts_on(0).size(), 1u);  // the label
  // The front text is the body word because the body comes before the label. Each word is still
  // drawn after its break, which is what keeps the page count finite.
  EXPECT_EQ(doc->texts_on(1).front().text, "ab");
  EXPECT_EQ(doc->texts_on(2).front().text, "cd");
}

TEST(NotePdfLayout, LetterPagesAndTransliteratedText) {
  TempFolder folder;
  tavio::testing::LogCapture logs;
  RecordingPdfWriter writer;
  GdtPdfSettings s;
  s.paperSize = PaperSize::letter;
  // The last line holds a sign that is written as two characters, "<=", and two Cyrillic letters
  // that the fonts lack.
  ASSERT_TRUE(render(writer, s, numbered_lines(50) + "HbA1c \xE2\x89\xA4 7 \xD0\x96\xD0\x96",
                     folder.path() / "n.pdf"));
  const auto doc = writer.last();
  ASSERT_EQ(doc->pages.size(), 2u);
  for (const auto& [w, h] : doc->pages) {
    EXPECT_NEAR(w, 215.9F, kTol);
    EXPECT_NEAR(h, 279.4F, kTol);
  }
  // The blank before the two lost letters remains, since wrapping had already joined the words
  // when the letters were dropped. The log counts characters, so four lost bytes give 2.
  EXPECT_EQ(doc->texts.back().text, "HbA1c <= 7 ");
  EXPECT_TRUE(logs.contains("dropped=2"));
}

TEST(NotePdf, TitleFollowsThePatientName) {
  TempFolder folder;
  tavio::testing::LogCapture logs;
  RecordingPdfWriter writer;
  const auto out = folder.path() / "n.pdf";
  ASSERT_TRUE(render(writer, GdtPdfSettings{}, "x", out));
  EXPECT_EQ(writer.last()->title, "Note");
  EXPECT_TRUE(
      logs.contains("Generating PDF, patient=unknown, output=" + out.string() + ", paper=A4"));
  ASSERT_TRUE(render(writer, GdtPdfSettings{}, "x", out, "Muster, Anna"));
  EXPECT_EQ(writer.last()->title, "Note - Muster, Anna");
  // An empty name is not the same as no name: the separator is still written, and nothing follows
  // it.
  ASSERT_TRUE(render(writer, GdtPdfSettings{}, "x", out, ""));
  EXPECT_EQ(writer.last()->title, "Note - ");
}

// Dot files are listed as well, so a leftover temporary ".n.pdf.<suffix>.part" would show up here.
// The iteration order is unspecified, which is why callers check only emptiness or the count.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(NotePdf, FailuresLeaveNoFileBehind) {
  TempFolder folder;
  const auto out = folder.path() / "n.pdf";
  // At most one of `font` and `save` is set, and it picks the step that fails. `display` is the
  // error the caller gets, `log` the line that must be written with the file name redacted.
  struct Case {
    std::optional<StandardFont> font;
    std::optional<std::string> save;
    std::string display;
    std::string log;
  };
  const Case cases[] = {
      {StandardFont::helvetica, std::nullopt,
       "Encoding error: Failed to load font: no such font here",
       "Failed to load Helvetica font, error=no such font here"},
      {StandardFont::helvetica_bold, std::nullopt,
       "Encoding error: Failed to load bold font: no such font here",
       "Failed to load HelveticaBold font, error=no such font here"},
      {std::nullopt, "disk gone", "Encoding error: Failed to save PDF: disk gone",
       "Failed to save PDF, path=" + (folder.path() / "<redacted>.pdf").string() +
           ", error=disk gone"},
  };
  // All cases share one folder, so a file left by an earlier case would also fail the later ones.
  // The emptiness check covers the target and the temporary file alike.
  for (const auto& c : cases) {
    tavio::testing::LogCapture logs;
    RecordingPdfWriter writer;
    writer.fail_font = c.font;
    writer.fail_save = c.save;
    auto result = render(writer, GdtPdfSettings{}, "x", out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.display);
    EXPECT_TRUE(logs.contains(c.log)) << c.log;
    EXPECT_TRUE(entries(folder.path()).empty()) << c.display;
  }
}

TEST(NotePdf, MissingFolderIsAFileErrorWithARedactedBreadcrumb) {
  TempFolder folder;
  tavio::testing::LogCapture logs;
  RecordingPdfWriter writer;
  // The parent folder does not exist, so opening the temporary file fails at once. The folder name
  // stands for a patient name, and the exact message below shows that it stays out of the
  // breadcrumb.
  const auto out = folder.path() / "Mueller_Hans" / "n.pdf";
  auto result = render(writer, GdtPdfSettings{}, "x", out);
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().as<GdtError::FileError>(), nullptr);
  EXPECT_EQ(result.error().display(), "File error: No such file or directory");
  bool breadcrumb = false;
  for (const auto& r : logs.records()) {
    if (r.target != "crash::breadcrumb") continue;
    breadcrumb = true;
    EXPECT_EQ(r.message,
              "Failed to create PDF output file <redacted>.pdf: No such file or directory");
  }
  EXPECT_TRUE(breadcrumb);
  // The failed call must not have created the folder either.
  EXPECT_FALSE(std::filesystem::exists(out.parent_path()));
}

TEST(NotePdf, KeepingAnExistingFileTakesTheNextFreeName) {
  TempFolder folder;
  RecordingPdfWriter writer;
  auto fs = real_file_system();
  const auto first = folder.write("Mueller_Hans_20240315_143005.pdf", "earlier note");
  // The same target is used twice. The plain name is taken from the start, so the first call gets
  // "_2", and the second finds that taken too and gets "_3".
  PdfOutput keep{first, true};
  auto second = generate_note_pdf(writer, *fs, GdtPdfSettings{}, "x", std::nullopt, keep);
  auto third = generate_note_pdf(writer, *fs, GdtPdfSettings{}, "x", std::nullopt, keep);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->filePath, (folder.path() / "Mueller_Hans_20240315_143005_2.pdf").string());
  EXPECT_EQ(third->filePath, (folder.path() / "Mueller_Hans_20240315_143005_3.pdf").string());
  EXPECT_EQ(testing::read_all(first), "earlier note");
  // Without the wish to keep it, a file is replaced.
  auto replaced =
      generate_note_pdf(writer, *fs, GdtPdfSettings{}, "x", std::nullopt, PdfOutput{first, false});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->filePath, first.string());
  EXPECT_TRUE(testing::read_all(first).starts_with("%PDF-1.3"));
  // The earlier note's path, "_2" and "_3": replacing adds no file, and no temporary file is left
  // over.
  EXPECT_EQ(entries(folder.path()).size(), 3u);
}

// The written file as a viewer sees it.
TEST(NotePdfFile, RendersPagesLabelsHeaderAndUmlauts) {
  TempFolder folder;
  auto fs = real_file_system();
  auto writer = haru_pdf_writer();
  GdtPdfSettings s;
  s.headerEnabled = true;
  s.headerHtml = "<b>Praxis Dr. Wei\xC3\x9F</b><br>Hauptstr. 1 &amp; 2";
  s.footerEnabled = true;
  s.footerHtml = "Sprechzeiten Mo-Fr";
  // The literals are split after an escape because a hex escape takes in every hex digit that
  // follows. Without the split, the "e" after \x9F and the "b" after \x9C would become part of the
  // escape.
  const std::string note =
      "Gr\xC3\xB6\xC3\x9F"
      "e \xE2\x89\xA4 180 cm, \xC3\x9C"
      "belkeit\n" +
      numbered_lines(50);
  const auto a4 = folder.path() / "a4.pdf";
  auto result = generate_note_pdf(*writer, *fs, s, note, std::string("M\xC3\xBCller, Hans"),
                                  PdfOutput{a4, false});
  ASSERT_TRUE(result) << result.error().display();
  const std::string info = tavio::testing::pdf_info(a4);
  EXPECT_NE(info.find("Title:           Note - M\xC3\xBCller, Hans"), std::string::npos) << info;
  // The note line and the 50 numbered lines make 51 body lines, too many for one page but well
  // within two, even with the header taking space on both.
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  // 210 mm / 25.4 * 72 = 595.276 points, and 297 mm gives 841.89.
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version:     1.3"), std::string::npos) << info;
  const std::string page1 = tavio::testing::pdf_text(a4, 1);
  EXPECT_NE(page1.find("Praxis Dr. Wei\xC3\x9F"), std::string::npos) << page1;
  EXPECT_NE(page1.find("Hauptstr. 1 & 2"), std::string::npos) << page1;
  EXPECT_NE(page1.find("Gr\xC3\xB6\xC3\x9F"
                       "e <= 180 cm, \xC3\x9C"
                       "belkeit"),
            std::string::npos)
      << page1;
  EXPECT_NE(page1.find("Seite 1 von 2"), std::string::npos) << page1;
  const std::string page2 = tavio::testing::pdf_text(a4, 2);
  EXPECT_NE(page2.find("Praxis Dr. Wei\xC3\x9F"), std::string::npos) << page2;
  EXPECT_NE(page2.find("line 50"), std::string::npos) << page2;
  EXPECT_NE(page2.find("Sprechzeiten Mo-Fr"), std::string::npos) << page2;
  EXPECT_NE(page2.find("Seite 2 von 2"), std::string::npos) << page2;

  s.paperSize = PaperSize::letter;
  const auto letter = folder.path() / "letter.pdf";
  ASSERT_TRUE(generate_note_pdf(*writer, *fs, s, "kurz", std::nullopt, PdfOutput{letter, false}));
  EXPECT_NE(tavio::testing::pdf_info(letter).find("612 x 792 pts (letter)"), std::string::npos);
  // The line feed in the search text proves that the title ends after "Note" when there is no
  // patient name.
  EXPECT_NE(tavio::testing::pdf_info(letter).find("Title:           Note\n"), std::string::npos);
}

TEST(NotePdfFile, RenderedPageShowsHeaderBodyAndFooterBands) {
  TempFolder folder;
  auto fs = real_file_system();
  auto writer = haru_pdf_writer();
  GdtPdfSettings s;
  s.headerEnabled = true;
  s.headerHtml = "<b>PRAXIS DR. MUSTER</b>";
  s.footerEnabled = true;
  s.footerHtml = "FUSSZEILE";
  const auto pdf = folder.path() / "n.pdf";
  ASSERT_TRUE(
      generate_note_pdf(*writer, *fs, s, "EINE ZEILE BEFUND", std::nullopt, PdfOutput{pdf, false}));
  const auto page = tavio::testing::render_page(pdf, 1, folder.path());
  // One pixel per point: an A4 page is 595.276 points wide.
  ASSERT_NEAR(page.width, 595, 1);
  // Bands as fractions of the height from the top: header line at 20 mm (0.067), body at
  // 36.9 mm (0.124), footer text at 267 mm (0.899).
  EXPECT_GT(page.dark_pixels(0.05, 0.075), 50u);
  // The 36.9 mm are the 20 mm margin, one header line of 4.94 mm and the 12 mm gap. The header
  // rule, at about 26.9 mm or 0.091, falls between this band and the one above.
  EXPECT_GT(page.dark_pixels(0.11, 0.13), 50u);
  EXPECT_GT(page.dark_pixels(0.88, 0.905), 50u);
  // The range ends above the footer rule, which lies 262 mm from the top, at 0.882.
  EXPECT_EQ(page.dark_pixels(0.3, 0.8), 0u);  // nothing else on the page
  EXPECT_EQ(page.dark_pixels(0.0, 0.04), 0u);
}

}  // namespace
}  // namespace tavio::gdt
