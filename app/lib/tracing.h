#pragma once
// The structured logging pipeline: the filter (TAVIO_LOG when set and valid, else "info", or
// "trace" with --debug; NO_COLOR plays no part), the crash-report layer (errors become
// events, warnings and info breadcrumbs) and, with --debug, human-readable console lines.
// The facade also hands every record to the log plugin, whose own level decides what it keeps.

#include <memory>

#include "app/lib/log_directives.h"
#include "base/log.h"

namespace tavio::app {

namespace crash {
class CrashClient;
}

enum class ConsoleOutput { none, standard_output, standard_error };

struct TracingOptions {
  bool debug = false;
  ConsoleOutput console = ConsoleOutput::none;
  std::shared_ptr<crash::CrashClient> crash_client;  // null: no crash-report layer
};

// The pipeline filter for this environment and debug flag.
LogDirectives pipeline_filter(bool debug);

// Replaces the facade's sinks by the pipeline's outputs and sets the facade filter. A second
// call is ignored (the first pipeline stays in force).
void init_tracing(TracingOptions options);

// The crash-report layer as a sink, for tests and for init_tracing.
std::shared_ptr<log::Sink> make_crash_report_layer(std::shared_ptr<crash::CrashClient> client,
                                                   LogDirectives filter);
// One console line: "HH:MM:SS.mmm LEVEL target: message".
std::string console_line(const log::Record& record);

}  // namespace tavio::app
