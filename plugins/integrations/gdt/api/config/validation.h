#pragma once
// Checks of a configuration the UI holds (not necessarily the saved one): findings sorted into
// errors and warnings, and a connection test that writes and deletes a small test record in
// the output folder. Neither fails.

#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "plugins/integrations/gdt/models/note_records.h"

namespace tavio::gdt {

inline constexpr std::size_t kGdtIdMaxLength = 8;
inline constexpr std::string_view kTestModeGdtId = "TESTGDT";
inline constexpr std::string_view kConnectionTestFile = "TAVIO_TEST.gdt";

// The message for an unacceptable GDT-ID, named `field` in it.
std::optional<std::string> validate_gdt_id(std::string_view id, std::string_view field);

ValidationResult validate_gdt_config_values(FileSystem& fs, const GdtConfig& config);

// The four lines of the connection test's record, as UTF-8 bytes.
std::string connection_test_record(const GdtConfig& config);

ConnectionTestResult run_connection_test(FileSystem& fs, const GdtConfig& config);

}  // namespace tavio::gdt
