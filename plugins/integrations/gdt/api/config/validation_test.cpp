#include "plugins/integrations/gdt/api/config/validation.h"

#include <gtest/gtest.h>

#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using Strings = std::vector<std::string>;
using Op = testing::FaultInjectingFileSystem::Op;

TEST(GdtIdRuleTest, FirstFailingCheckGivesTheMessage) {
  struct Case {
    const char* id;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"", "Tavio GDT-ID is empty"},
      {"AB-01", "Tavio GDT-ID contains invalid characters (only A-Z, a-z, 0-9 allowed)"},
      {"ABCDE0123", "Tavio GDT-ID exceeds maximum length of 8 characters (got 9)"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "Tavio GDT-ID contains invalid characters (only A-Z, a-z, 0-9 allowed)"},
      {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",
       "Tavio GDT-ID exceeds maximum length of 8 characters (got 9)"},
      {"ABCD0123", std::nullopt},
      {"tomedo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_gdt_id(c.id, "Tavio GDT-ID"), c.message) << c.id;
}

class ValidationTest : public ::testing::Test {
 protected:
  GdtConfig good() const {
    GdtConfig c;
    c.inputFolder = in_.path().string();
    c.outputFolder = out_.path().string();
    c.pvsGdtId = "PVS01";
    return c;
  }
  ValidationResult validate(const GdtConfig& c) { return validate_gdt_config_values(fs_, c); }

  tavio::testing::LogCapture logs_;
  testing::TempFolder in_;
  testing::TempFolder out_;
  testing::FaultInjectingFileSystem fs_;
};

TEST_F(ValidationTest, FindingsTable) {
  const auto file = in_.write("plain.txt", "x");
  const std::string missing = (in_.path() / "missing").string();
  struct Case {
    const char* name;
    std::function<void(GdtConfig&)> change;
    Strings errors;
    Strings warnings;
  };
  const std::vector<Case> cases = {
      {"defaults", [](GdtConfig& c) { c = GdtConfig{}; },
       {"GDT input folder is not configured", "GDT output folder is not configured"},
       {"PVS GDT-ID is not configured (will use default)"}},
      {"test mode in any case", [](GdtConfig& c) { c = GdtConfig{}; c.pvsGdtId = "testGDT"; },
       {},
       {"Input folder not configured - configure in Test Mode tab",
        "Output folder not configured - configure in Test Mode tab"}},
      {"good", [](GdtConfig&) {}, {}, {}},
      {"files as folders", [&](GdtConfig& c) { c.inputFolder = file.string(); c.outputFolder = file.string(); },
       {"Input folder is not a directory: " + file.string(), "Output folder is not a directory: " + file.string()},
       {}},
      {"missing folders", [&](GdtConfig& c) { c.inputFolder = missing; c.outputFolder = missing; },
       {"Input folder does not exist: " + missing, "Output folder does not exist: " + missing}, {}},
      {"ids", [](GdtConfig& c) { c.tavioGdtId = ""; c.pvsGdtId = "ABCDE0123"; },
       {"Tavio GDT-ID is empty", "PVS GDT-ID exceeds maximum length of 8 characters (got 9)"}, {}},
      {"pdf export off ignores its folder, logo checked always",
       [&](GdtConfig& c) {
         c.pdfSettings.enabled = false;
         c.pdfSettings.exportFolder = missing;
         c.pdfSettings.headerLogoPath = in_.path().string();
       },
       {}, {"Logo path is not a file: " + in_.path().string()}},
      {"pdf export on",
       [&](GdtConfig& c) {
         c.pdfSettings.enabled = true;
         c.pdfSettings.exportFolder = missing;
         c.pdfSettings.headerLogoPath = missing;
       },
       {}, {"PDF export folder does not exist: " + missing, "Logo file does not exist: " + missing}},
      {"pdf export on without folder", [](GdtConfig& c) { c.pdfSettings.enabled = true; },
       {}, {"PDF export enabled but folder not configured"}},
  };
  for (const auto& c : cases) {
    GdtConfig config = good();
    c.change(config);
    auto result = validate(config);
    EXPECT_EQ(result.errors, c.errors) << c.name;
    EXPECT_EQ(result.warnings, c.warnings) << c.name;
    EXPECT_EQ(result.isValid, c.errors.empty()) << c.name;
  }
}

TEST_F(ValidationTest, AnUnwritableInputFolderWarnsOnlyForDeleteAfterReadAndOutputIsAnError) {
  // Running as root, the write test cannot be refused by permissions: fail its file creation.
  GdtConfig config = good();
  config.deleteAfterRead = false;
  fs_.fail_any(Op::create_new, IoError::custom(IoErrorKind::permission_denied, "denied"), 100);
  fs_.fail_any(Op::write, IoError::custom(IoErrorKind::permission_denied, "denied"), 100);
  auto result = validate(config);
  EXPECT_EQ(result.errors, Strings{"Output folder is not writable: " + out_.path().string()});
  EXPECT_TRUE(result.warnings.empty());
  config.deleteAfterRead = true;
  result = validate(config);
  EXPECT_EQ(result.warnings,
            Strings{"Input folder is not writable (required for delete_after_read): " + in_.path().string()});
}

TEST_F(ValidationTest, ConnectionTestWritesTheExactRecordAndRemovesIt) {
  std::string written;
  fs_.set_before([&](Op op, const std::filesystem::path& p) {
    if (op == Op::write && p.filename() == "TAVIO_TEST.gdt") written = "seen";
  });
  GdtConfig config = good();
  config.pvsGdtId = "";
  EXPECT_EQ(connection_test_record(config),
            "0138000" "6310\r\n" "0168316TAVIO01\r\n" "0098315\r\n" "0149218" "02.10\r\n");
  auto result = run_connection_test(fs_, config);
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.folderOk);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(written, "seen");
  EXPECT_FALSE(std::filesystem::exists(out_.path() / "TAVIO_TEST.gdt"));
  EXPECT_TRUE(logs_.contains("Connection test passed. Input folder accessible: "));

  config.inputFolder = "";
  result = run_connection_test(fs_, config);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Input folder not configured");
  config.outputFolder = "";
  result = run_connection_test(fs_, config);
  EXPECT_EQ(result.message, "Input folder not configured\nOutput folder not configured");
  EXPECT_FALSE(result.folderOk);

  config = good();
  fs_.fail_any(Op::write, IoError::custom(IoErrorKind::permission_denied, "Permission denied"));
  result = run_connection_test(fs_, config);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "Output folder not writable: " + out_.path().string() + " (Permission denied)");
}

}  // namespace
}  // namespace tavio::gdt
