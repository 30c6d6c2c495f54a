/*
 * Tests the JSON forms of the configuration and preview records from outside, through the public
 * functions. A golden document fixes the written text, round trips show that reading undoes
 * writing, and a table of broken documents fixes the exact error texts with their line and column.
 * The last tests cover reading from ready-made JSON values, where errors carry no position, and
 * the step from preview record to PDF settings with its logged fallback.
 */
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

// The document a fresh installation writes: every key but the two file names, in order.
constexpr std::string_view kDefaultDocument = R"({
  "enabled": false,
  "inputFolder": "",
  "outputFolder": "",
  "tavioGdtId": "TAVIO01",
  "pvsGdtId": "",
  "pvsSystemName": "",
  "gdtVersion": "02.10",
  "deleteAfterRead": true,
  "pdfSettings": {
    "enabled": false,
    "exportFolder": "",
    "headerEnabled": false,
    "headerHtml": "",
    "headerLogoPath": null,
    "headerLogoMaxHeightMm": 20.0,
    "headerLogoPaddingMm": 5.0,
    "footerEnabled": false,
    "footerHtml": "",
    "paperSize": "A4",
    "margins": {
      "top": 20.0,
      "right": 20.0,
      "bottom": 20.0,
      "left": 20.0
    }
  },
  "patientMapping": {
    "nameFormat": "firstLast",
    "customNameTemplate": "{first} {last}",
    "dateFormat": "german",
    "genderDisplay": {
      "male": "männlich",
      "female": "weiblich",
      "other": "divers",
      "unknown": "unbekannt"
    },
    "includeTitle": false,
    "autoCreateProfile": true
  },
  "enableSectionalNotes": false,
  "sectionCategoryMapping": [],
  "defaultCategoryCode": "BE",
  "includeHeadingInSections": false,
  "encoding": "windows1252",
  "watcherAutoStart": true
})";

// Ties the initialisers in the config header to the text on disk: changing a default, a key name
// or the key order breaks this test.
TEST(GdtConfigDocument, DefaultIsTheGoldenDocumentAndReadsBack) {
  const GdtConfig defaults;
  // Compared byte for byte, so indentation, the missing final line break, "20.0" rather than "20"
  // and the unescaped umlaut all count.
  EXPECT_EQ(to_pretty_json(defaults), kDefaultDocument);
  // The record has 18 members, and the two absent file names are left out.
  EXPECT_EQ(to_json(defaults).size(), 16u);
  // Parsed as ordered_json because plain nlohmann::json would sort the keys and the compact texts
  // would differ.
  EXPECT_EQ(serialize(defaults), nlohmann::ordered_json::parse(kDefaultDocument).dump());
  EXPECT_EQ(serialize(defaults).find('\n'), std::string::npos);

  auto back = parse_gdt_config(kDefaultDocument);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, defaults);
  // An empty object with white space around it is a complete document; every setting then takes
  // its default.
  EXPECT_EQ(parse_gdt_config(" {} \r\n\t").value(), defaults);
}

// Each nested object names one key, so its siblings show whether the reader fills records in
// place. Replacing "margins" as a whole would lose the other three sides.
TEST(GdtConfigDocument, MissingKeysTakeDefaultsAtEveryLevel) {
  auto config = parse_gdt_config(
      R"({"enabled": true, "pdfSettings": {"margins": {"top": 10}},
          "patientMapping": {"genderDisplay": {"other": "x"}}})");
  ASSERT_TRUE(config) << config.error();
  GdtConfig expected;
  expected.enabled = true;
  expected.pdfSettings.margins.top = 10.0F;
  expected.patientMapping.genderDisplay.other = "x";
  EXPECT_EQ(*config, expected);
  // The comparison above uses a record built from the same initialisers, so it could not notice a
  // changed default. These lines pin the defaults that are true.
  EXPECT_TRUE(config->deleteAfterRead);
  EXPECT_TRUE(config->watcherAutoStart);
  EXPECT_TRUE(config->patientMapping.autoCreateProfile);
  EXPECT_EQ(config->patientMapping.genderDisplay.male, "m\xC3\xA4nnlich");
}

// The values are picked for what could get lost: empty but present texts, a negative size, a
// fraction with no exact binary form, characters that need escaping, and a section name that
// occurs twice.
TEST(GdtConfigDocument, ValuesSurviveAWriteAndARead) {
  GdtConfig c;
  c.enabled = true;
  c.inputFolder = "/srv/in";
  // An empty name must not come back as absent, which is what would happen if the writer left out
  // empty texts.
  c.inputFilename = "";
  c.outputFilename = "PVS.GDT";
  c.pdfSettings.headerLogoPath = "";
  c.pdfSettings.headerLogoMaxHeightMm = -3.0F;
  c.pdfSettings.margins.left = 12.5F;
  c.pdfSettings.margins.right = 0.1F;
  c.pdfSettings.paperSize = PaperSize::letter;
  c.patientMapping.nameFormat = NameFormat::last_comma_first;
  c.patientMapping.dateFormat = DateFormat::uk;
  c.patientMapping.genderDisplay.female = "Frau \"F\\\" \xE2\x99\x80";
  c.sectionCategoryMapping = {{"Befund", "BE"}, {"", ""}, {"Befund", "XY"}};
  c.encoding = GdtEncoding::utf8;

  const std::string text = to_pretty_json(c);
  auto back = parse_gdt_config(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  // Passing through nlohmann::json sorts the keys, so this also shows that reading does not depend
  // on their order.
  auto ipc = gdt_config_from_json(nlohmann::json::parse(serialize(c)));
  ASSERT_TRUE(ipc) << ipc.error();
  EXPECT_EQ(*ipc, c);

  const auto written = nlohmann::json::parse(serialize(c));
  EXPECT_EQ(written["inputFilename"], "");
  EXPECT_EQ(written["pdfSettings"]["headerLogoMaxHeightMm"].dump(), "-3.0");
  EXPECT_EQ(written["pdfSettings"]["margins"]["left"].dump(), "12.5");
  // 0.1F widened directly to double would print as 0.10000000149011612; the writer goes through
  // the shortest text instead.
  EXPECT_EQ(written["pdfSettings"]["margins"]["right"].dump(), "0.1");
  // The quote and the backslash are escaped, while the non-ASCII character is written as its raw
  // UTF-8 bytes.
  EXPECT_NE(text.find("\"Frau \\\"F\\\\\\\" \xE2\x99\x80\""), std::string::npos) << text;
}

// Keys match exactly: "Enabled" and the snake_case spellings are unknown here, and so is a known
// key at the wrong level, whose string value would be refused inside pdfSettings. Writing the
// record again drops them all.
TEST(GdtConfigDocument, NullFileNamesAreAbsentAndUnknownKeysAreDropped) {
  auto config = parse_gdt_config(
      R"({"inputFilename": null, "outputFilename": null, "Enabled": true,
          "watcher_auto_start": false, "pdfSettings": {"header_enabled": true, "x": [1, {"a": 2}]},
          "headerLogoMaxHeightMm": "ignored at the top level"})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, GdtConfig{});
  EXPECT_EQ(to_pretty_json(*config), kDefaultDocument);
}

TEST(GdtConfigDocument, IntegerNumbersAreWrittenAsFloats) {
  auto config = parse_gdt_config(R"({"pdfSettings": {"headerLogoMaxHeightMm": 30}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->pdfSettings.headerLogoMaxHeightMm, 30.0F);
  EXPECT_NE(serialize(*config).find("\"headerLogoMaxHeightMm\":30.0"), std::string::npos);
}

// One broken document and the full error expected for it. The name becomes part of the test's
// name, so it must be unique and consist of letters, digits and underscores, as GoogleTest
// requires.
struct ReadFailure {
  const char* name;
  std::string_view text;
  std::string message;
};
// GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
// struct's raw bytes.
void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.name; }

class GdtConfigReadFailure : public ::testing::TestWithParam<ReadFailure> {};

TEST_P(GdtConfigReadFailure, FailsWithTheMessageAndPosition) {
  auto config = parse_gdt_config(GetParam().text);
  // Must be an assertion that stops the test, because error() may not be called on a result that
  // holds a value.
  ASSERT_FALSE(config) << "read a document that must fail";
  EXPECT_EQ(config.error(), GetParam().message);
}

// Lines and columns count from 1 and point at the first character of the value at fault: in
// {"enabled": null} the null starts at column 13. A duplicate is placed at the second key, and a
// missing key at the opening brace of the object that lacks it.
INSTANTIATE_TEST_SUITE_P(
    Messages, GdtConfigReadFailure,
    ::testing::Values(
        ReadFailure{"null_for_a_boolean", R"({"enabled": null})",
                    "invalid type: null, expected a boolean at line 1 column 13"},
        ReadFailure{"number_for_a_boolean", R"({"x": 1, "enabled": 1})",
                    "invalid type: integer `1`, expected a boolean at line 1 column 21"},
        ReadFailure{"string_for_a_boolean", "{\n  \"enabled\": \"true\"}",
                    "invalid type: string \"true\", expected a boolean at line 2 column 14"},
        ReadFailure{"number_for_a_string", R"({"gdtVersion": 2.10})",
                    "invalid type: floating point `2.1`, expected a string at line 1 column 16"},
        ReadFailure{"duplicate_key", "{\"enabled\": true,\n \"enabled\": true}",
                    "duplicate field `enabled` at line 2 column 2"},
        ReadFailure{"duplicate_nested_key",
                    R"({"patientMapping": {"dateFormat": "iso", "dateFormat": "iso"}})",
                    "duplicate field `dateFormat` at line 1 column 42"},
        ReadFailure{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ReadFailure{"trailing_text", "{}\n x", "trailing characters at line 2 column 2"},
        ReadFailure{"unknown_encoding", R"({"encoding": "utf-8"})",
                    "unknown variant `utf-8`, expected `windows1252` or `utf8` at line 1 column "
                    "14"},
        ReadFailure{"encoding_in_capitals", R"({"encoding": "UTF8"})",
                    "unknown variant `UTF8`, expected `windows1252` or `utf8` at line 1 column 14"},
        ReadFailure{"encoding_null", R"({"encoding": null})", "expected value at line 1 column 14"},
        ReadFailure{"paper_size_lower_case", R"({"pdfSettings": {"paperSize": "a4"}})",
                    "unknown variant `a4`, expected `A4` or `Letter` at line 1 column 31"},
        ReadFailure{"unknown_date_format", R"({"patientMapping": {"dateFormat": "french"}})",
                    "unknown variant `french`, expected one of `german`, `iso`, `us`, `uk` at "
                    "line 1 column 35"},
        ReadFailure{"missing_category_code",
                    R"({"sectionCategoryMapping": [{"sectionName": "Befund"}]})",
                    "missing field `categoryCode` at line 1 column 29"},
        ReadFailure{"mapping_null", R"({"sectionCategoryMapping": null})",
                    "invalid type: null, expected a sequence at line 1 column 28"},
        ReadFailure{"pdf_settings_null", R"({"pdfSettings": null})",
                    "invalid type: null, expected struct GdtPdfSettings at line 1 column 17"},
        ReadFailure{"header_html_null", R"({"pdfSettings": {"headerHtml": null}})",
                    "invalid type: null, expected a string at line 1 column 32"},
        ReadFailure{
            "not_an_object", R"("config")",
            "invalid type: string \"config\", expected struct GdtConfig at line 1 column 1"}),
    [](const ::testing::TestParamInfo<ReadFailure>& info) { return std::string(info.param.name); });

// Covers an empty text, a trailing comma, a comment, a missing colon and an unclosed array. Only
// the presence of a position is checked, as the wording for these comes from the underlying
// reader.
TEST(GdtConfigDocument, SyntaxErrorsEndWithThePosition) {
  for (std::string_view text : {"", "{\"enabled\": true,}", "{// no\n}", "{\"a\" 1}", "[1,"}) {
    auto config = parse_gdt_config(text);
    ASSERT_FALSE(config) << text;
    EXPECT_TRUE(config.error().find(" at line ") != std::string::npos &&
                config.error().find(" column ") != std::string::npos)
        << config.error();
  }
}

// The wording matches that of the document reader, without the position, since a ready-made value
// has no text to point into. 1e39 is a valid double but exceeds the range of float, so it is
// refused and not stored as infinity.
TEST(GdtConfigArgument, ReadsLikeTheFileWithoutPositions) {
  EXPECT_EQ(gdt_config_from_json(nlohmann::json::object()).value(), GdtConfig{});
  EXPECT_EQ(gdt_config_from_json(nlohmann::json{{"enabled", "yes"}}).error(),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(
      gdt_config_from_json(nlohmann::json{{"pdfSettings", {{"margins", {{"top", 1e39}}}}}}).error(),
      "invalid value: floating point `1e+39`, expected a finite f32");
}

TEST(PreviewPdfSettings, RequiredKeysAndConversion) {
  // The four margins differ so that swapped sides would show. The logo sizes are left out and
  // header_html is null, which lets the conversion below supply 20, 5 and an empty text.
  const nlohmann::json full = {{"enabled", true},
                               {"header_enabled", false},
                               {"footer_enabled", true},
                               {"paper_size", "Letter"},
                               {"header_html", nullptr},
                               {"export_folder", "/x"},
                               {"margins", {{"top", 1}, {"right", 2}, {"bottom", 3}, {"left", 4}}}};
  auto preview = preview_pdf_settings_from_json(full);
  ASSERT_TRUE(preview) << preview.error();
  const GdtPdfSettings pdf = into_pdf_settings(*preview);
  EXPECT_TRUE(pdf.enabled);
  EXPECT_EQ(pdf.exportFolder, "/x");
  EXPECT_EQ(pdf.headerHtml, "");
  EXPECT_EQ(pdf.headerLogoMaxHeightMm, 20.0F);
  EXPECT_EQ(pdf.headerLogoPaddingMm, 5.0F);
  EXPECT_EQ(pdf.paperSize, PaperSize::letter);
  EXPECT_EQ(pdf.margins, (PageMargins{1, 2, 3, 4}));

  // Created before the conversion that logs, so that the warning falls within its lifetime.
  tavio::testing::LogCapture logs;
  auto other = full;
  // The reader takes any string as paper size; only into_pdf_settings judges it, so "A3" leads to
  // a warning and A4 rather than a read error.
  other["paper_size"] = "A3";
  EXPECT_EQ(into_pdf_settings(preview_pdf_settings_from_json(other).value()).paperSize,
            PaperSize::a4);
  EXPECT_TRUE(logs.contains("Unknown paper size 'A3', falling back to A4"));

  // Erases from a copy, so each call starts again from the complete record.
  auto without = [&](const char* key) {
    auto copy = full;
    copy.erase(key);
    return preview_pdf_settings_from_json(copy);
  };
  EXPECT_EQ(without("paper_size").error(), "missing field `paper_size`");
  auto no_left = full;
  no_left["margins"].erase("left");
  // A missing side is named without its parent, as plain `left`.
  EXPECT_EQ(preview_pdf_settings_from_json(no_left).error(), "missing field `left`");
  // The camelCase settings record is not a preview record.
  EXPECT_EQ(
      preview_pdf_settings_from_json(nlohmann::json::parse(serialize(GdtConfig{}))["pdfSettings"])
          .error(),
      "missing field `header_enabled`");
  auto wrong = full;
  // An optional number may be null or absent, but a string holding digits is not converted.
  wrong["header_logo_padding_mm"] = "5";
  EXPECT_EQ(preview_pdf_settings_from_json(wrong).error(),
            "invalid type: string \"5\", expected f32");
}

}  // namespace
}  // namespace tavio::gdt
