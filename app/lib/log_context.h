#pragma once
// The process-wide log context merged into every record the log plugin writes: runtime,
// service, desktop_version, os, arch, family. Set once at start-up, before other threads
// exist; read without locking afterwards.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tavio::app {

inline constexpr std::string_view kServiceName = "velmar-desktop-app";
inline constexpr std::string_view kAppVersion = "2.2.0";

// Builds the context around `version`; a second call leaves the first context in place.
void init_log_context(std::string_view version);
// The context object, or null before init_log_context.
const nlohmann::json* log_context();
// Inserts every context key into `value` when it is an object and the context is set
// (context values win); anything else is returned unchanged.
nlohmann::json merge_log_context(nlohmann::json value);

}  // namespace tavio::app
