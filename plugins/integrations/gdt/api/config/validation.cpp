#include "plugins/integrations/gdt/api/config/validation.h"

#include <fmt/format.h>

#include <vector>

#include "base/log.h"
#include "plugins/integrations/gdt/api/config/config_store.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kValidationTarget = "gdt::config";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Upper-cases for the test-mode comparison. Besides the ASCII letters only the dotless i and
// the long s upper-case into ASCII; any other non-ASCII character cannot match.
bool is_test_mode_id(std::string_view id) {
  std::string upper;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    } else if (id.substr(i, 2) == "\xC4\xB1") {  // U+0131
      upper += 'I';
      ++i;
    } else if (id.substr(i, 2) == "\xC5\xBF") {  // U+017F
      upper += 'S';
      ++i;
    } else {
      return false;
    }
  }
  return upper == kTestModeGdtId;
}

std::string gdt_line(std::string_view field, std::string_view content) {
  return fmt::format("{:03}{}{}\r\n", content.size() + 9, field, content);
}

}  // namespace

std::optional<std::string> validate_gdt_id(std::string_view id, std::string_view field) {
  if (id.empty()) return fmt::format("{} is empty", field);
  const std::size_t length = utf8::count_code_points(id);
  if (length > kGdtIdMaxLength)
    return fmt::format("{} exceeds maximum length of {} characters (got {})", field, kGdtIdMaxLength,
                       length);
  for (unsigned char c : id)
    if (!is_ascii_alnum(c))
      return fmt::format("{} contains invalid characters (only A-Z, a-z, 0-9 allowed)", field);
  return std::nullopt;
}

ValidationResult validate_gdt_config_values(FileSystem& fs, const GdtConfig& config) {
  TAVIO_DEBUG(kValidationTarget, "Validating config, enabled={}, pvs_gdt_id={}", config.enabled,
              config.pvsGdtId);
  ValidationResult result;
  auto& errors = result.errors;
  auto& warnings = result.warnings;
  const bool test_mode = is_test_mode_id(config.pvsGdtId);

  const std::string& input = config.inputFolder;
  if (input.empty()) {
    if (test_mode) warnings.push_back("Input folder not configured - configure in Test Mode tab");
    else errors.push_back("GDT input folder is not configured");
  } else if (auto meta = fs.metadata(input); !meta) {
    errors.push_back("Input folder does not exist: " + input);
  } else if (meta->type == FileType::directory) {
    if (config.deleteAfterRead && !check_folder_writable(fs, input))
      warnings.push_back("Input folder is not writable (required for delete_after_read): " + input);
  } else {
    errors.push_back("Input folder is not a directory: " + input);
  }

  const std::string& output = config.outputFolder;
  if (output.empty()) {
    if (test_mode) warnings.push_back("Output folder not configured - configure in Test Mode tab");
    else errors.push_back("GDT output folder is not configured");
  } else if (auto meta = fs.metadata(output); !meta) {
    errors.push_back("Output folder does not exist: " + output);
  } else if (meta->type == FileType::directory) {
    if (!check_folder_writable(fs, output)) errors.push_back("Output folder is not writable: " + output);
  } else {
    errors.push_back("Output folder is not a directory: " + output);
  }

  if (auto message = validate_gdt_id(config.tavioGdtId, "Tavio GDT-ID")) errors.push_back(*message);
  if (config.pvsGdtId.empty()) {
    warnings.push_back("PVS GDT-ID is not configured (will use default)");
  } else if (auto message = validate_gdt_id(config.pvsGdtId, "PVS GDT-ID")) {
    errors.push_back(*message);
  }

  const auto& pdf = config.pdfSettings;
  if (pdf.enabled) {
    if (pdf.exportFolder.empty()) warnings.push_back("PDF export enabled but folder not configured");
    else if (!fs.metadata(pdf.exportFolder))
      warnings.push_back("PDF export folder does not exist: " + pdf.exportFolder);
  }
  if (pdf.headerLogoPath && !pdf.headerLogoPath->empty()) {
    const std::string& logo = *pdf.headerLogoPath;
    if (auto meta = fs.metadata(logo); !meta) warnings.push_back("Logo file does not exist: " + logo);
    else if (meta->type != FileType::regular) warnings.push_back("Logo path is not a file: " + logo);
  }

  if (!errors.empty()) {
    TAVIO_WARN(kValidationTarget, "Validation failed, errors={}, warnings={}", errors.size(), warnings.size());
  } else {
    TAVIO_DEBUG(kValidationTarget, "Validation passed, warnings={}", warnings.size());
  }
  result.isValid = errors.empty();
  return result;
}

std::string connection_test_record(const GdtConfig& config) {
  return gdt_line("8000", "6310") + gdt_line("8316", config.tavioGdtId) +
         gdt_line("8315", config.pvsGdtId) + gdt_line("9218", config.gdtVersion);
}

ConnectionTestResult run_connection_test(FileSystem& fs, const GdtConfig& config) {
  TAVIO_DEBUG(kValidationTarget, "Testing connection, input_folder={}, output_folder={}", config.inputFolder,
              config.outputFolder);
  std::vector<std::string> findings;
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    findings.push_back(text);
    failures.push_back(std::move(text));
  };
  bool passed = false;

  const std::string& input = config.inputFolder;
  if (input.empty()) {
    fail("Input folder not configured");
  } else if (auto meta = fs.metadata(input); meta && meta->type == FileType::directory) {
    findings.push_back("Input folder accessible: " + input);
    passed = true;
  } else {
    fail("Input folder not accessible: " + input);
  }

  const std::string& output = config.outputFolder;
  if (output.empty()) {
    fail("Output folder not configured");
    passed = false;
  } else if (auto meta = fs.metadata(output); meta && meta->type == FileType::directory) {
    const auto file = std::filesystem::path(output) / kConnectionTestFile;
    if (auto written = fs.write_file(file, connection_test_record(config)); !written) {
      fail(fmt::format("Output folder not writable: {} ({})", output, written.error().message));
      passed = false;
    } else {
      (void)fs.remove_file(file);
      findings.push_back("Output folder accessible and writable: " + output);
    }
  } else {
    fail("Output folder not accessible: " + output);
    passed = false;
  }

  std::string all;
  for (const auto& f : findings) all += (all.empty() ? "" : " | ") + f;
  if (passed) TAVIO_INFO(kValidationTarget, "Connection test passed. {}", all);
  else TAVIO_WARN(kValidationTarget, "Connection test failed. {}", all);

  std::string message;
  for (const auto& f : failures) message += (message.empty() ? "" : "\n") + f;
  return ConnectionTestResult{passed, std::move(message), passed};
}

}  // namespace tavio::gdt
