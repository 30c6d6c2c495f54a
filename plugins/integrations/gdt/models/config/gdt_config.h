#pragma once
// GdtConfig: every setting of the GDT bridge, kept in "gdt_config.json" and handed to the web
// UI. Member names are the document's keys; the initialisers are the defaults a missing key
// takes, so a value-initialised record is the default configuration.

#include <optional>
#include <string>
#include <vector>

namespace tavio::gdt {

enum class PaperSize { a4, letter };
enum class GdtEncoding { windows1252, utf8 };
enum class NameFormat { first_last, last_comma_first, last_first, custom };
enum class DateFormat { german, iso, us, uk };

struct PageMargins {
  float top = 20.0F;
  float right = 20.0F;
  float bottom = 20.0F;
  float left = 20.0F;
  friend bool operator==(const PageMargins&, const PageMargins&) = default;
};

struct GdtPdfSettings {
  bool enabled = false;
  std::string exportFolder;
  bool headerEnabled = false;
  std::string headerHtml;
  std::optional<std::string> headerLogoPath;
  float headerLogoMaxHeightMm = 20.0F;
  float headerLogoPaddingMm = 5.0F;
  bool footerEnabled = false;
  std::string footerHtml;
  PaperSize paperSize = PaperSize::a4;
  PageMargins margins;
  friend bool operator==(const GdtPdfSettings&, const GdtPdfSettings&) = default;
};

struct GenderDisplayMapping {
  std::string male = "m\xC3\xA4nnlich";
  std::string female = "weiblich";
  std::string other = "divers";
  std::string unknown = "unbekannt";
  friend bool operator==(const GenderDisplayMapping&, const GenderDisplayMapping&) = default;
};

struct PatientFieldMapping {
  NameFormat nameFormat = NameFormat::first_last;
  std::string customNameTemplate = "{first} {last}";
  DateFormat dateFormat = DateFormat::german;
  GenderDisplayMapping genderDisplay;
  bool includeTitle = false;
  bool autoCreateProfile = true;
  friend bool operator==(const PatientFieldMapping&, const PatientFieldMapping&) = default;
};

struct SectionCategoryEntry {
  std::string sectionName;
  std::string categoryCode;
  friend bool operator==(const SectionCategoryEntry&, const SectionCategoryEntry&) = default;
};

struct GdtConfig {
  bool enabled = false;
  std::string inputFolder;
  std::string outputFolder;
  std::string tavioGdtId = "TAVIO01";
  std::string pvsGdtId;
  std::string pvsSystemName;
  std::string gdtVersion = "02.10";
  std::optional<std::string> inputFilename;
  std::optional<std::string> outputFilename;
  bool deleteAfterRead = true;
  GdtPdfSettings pdfSettings;
  PatientFieldMapping patientMapping;
  bool enableSectionalNotes = false;
  std::vector<SectionCategoryEntry> sectionCategoryMapping;
  std::string defaultCategoryCode = "BE";
  bool includeHeadingInSections = false;
  GdtEncoding encoding = GdtEncoding::windows1252;
  bool watcherAutoStart = true;
  friend bool operator==(const GdtConfig&, const GdtConfig&) = default;
};

// The preview command's own settings (snake_case keys, five required, no defaults of its own).
struct PreviewMargins {
  float top = 0.0F;
  float right = 0.0F;
  float bottom = 0.0F;
  float left = 0.0F;
  friend bool operator==(const PreviewMargins&, const PreviewMargins&) = default;
};

struct PreviewPdfSettings {
  bool enabled = false;
  std::optional<std::string> export_folder;
  bool header_enabled = false;
  std::optional<std::string> header_html;
  std::optional<std::string> header_logo_path;
  std::optional<float> header_logo_max_height_mm;
  std::optional<float> header_logo_padding_mm;
  bool footer_enabled = false;
  std::optional<std::string> footer_html;
  std::string paper_size;
  PreviewMargins margins;
  friend bool operator==(const PreviewPdfSettings&, const PreviewPdfSettings&) = default;
};

// Absent texts become empty, absent logo sizes 20 and 5, a paper size other than exactly "A4"
// or "Letter" A4 with the warning "Unknown paper size '{}', falling back to A4".
GdtPdfSettings into_pdf_settings(const PreviewPdfSettings& preview);

}  // namespace tavio::gdt
