#pragma once
// How start-up configures the shell's log plugin: one JSON object per record (keys in
// ascending order, the log context merged in) to the pages, and the records of the two
// practice-system integrations to their own rotated files as well.

#include <memory>
#include <string>

#include "base/log.h"
#include "shell/plugins/log.h"

namespace tavio::app {

inline constexpr std::string_view kGenieLogFile = "genie-integration";
inline constexpr std::string_view kGdtLogFile = "gdt-integration";
inline constexpr std::uint64_t kLogFileMaxBytes = 5'000'000;
inline constexpr std::size_t kLogFilesKept = 14;

// Case-sensitive prefix tests on the record's target: "genie::" and "gdt::".
bool is_genie_log_target(const log::Record& record);
bool is_gdt_log_target(const log::Record& record);

// The compact JSON text of the record object with the log context merged in.
std::string json_log_format(const log::Record& record);

// Outputs: pages (every record), "genie-integration", "gdt-integration"; level info, or
// trace with the debug flag.
shell::LogPluginOptions build_log_plugin(bool debug);

}  // namespace tavio::app
