/*
 * Chooses the log filter, builds the sinks behind it and connects both to the logging facade. A
 * record passes the facade's widened filter first and then the narrower pipeline filter that each
 * sink holds as its own copy. The crash-report sink turns records into events or breadcrumbs,
 * while the console sink formats them as one line of text. The set-up takes effect once per
 * process, guarded by an atomic flag.
 */
#include "app/lib/tracing.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/lib/crash/crash_client.h"
#include "app/lib/panic_hook.h"

namespace tavio::app {
namespace {

constexpr std::string_view kBreadcrumbTarget = "crash::breadcrumb";

class CrashReportLayer final : public log::Sink {
 public:
  CrashReportLayer(std::shared_ptr<crash::CrashClient> client, LogDirectives filter)
      : client_(std::move(client)), filter_(std::move(filter)) {}

  void write(const log::Record& record) override {
    // Tested before the filter, so a breadcrumb sent on purpose is kept even where the pipeline
    // filter would drop its level. The early return stops it from being added a second time as an
    // ordinary record.
    if (record.target == kBreadcrumbTarget) {
      // Breadcrumbs sent on purpose by the integrations, with their own category and type.
      nlohmann::json crumb = {{"message", record.message},
                              {"level", crash::report_level(record.level)}};
      for (const auto& field : record.fields) {
        // Other fields are dropped, so a field called "message" or "level" cannot replace the
        // record's own.
        if (field.key == "category" || field.key == "type") crumb[field.key] = field.value;
      }
      client_->add_breadcrumb(crumb);
      return;
    }
    if (!filter_.passes(record.level, record.target)) return;
    if (record.level == log::Level::error) {
      client_->capture_message(record.level, record.target, record.message);
    } else if (record.level == log::Level::warn || record.level == log::Level::info) {
      // Debug and trace records reach neither branch and leave no breadcrumb, even when the filter
      // lets them pass.
      client_->add_breadcrumb({{"category", record.target},
                               {"level", crash::report_level(record.level)},
                               {"message", record.message},
                               {"type", "default"}});
    }
  }

 private:
  std::shared_ptr<crash::CrashClient> client_;
  LogDirectives filter_;
};

class ConsoleLayer final : public log::Sink {
 public:
  ConsoleLayer(int fd, LogDirectives filter) : fd_(fd), filter_(std::move(filter)) {}
  void write(const log::Record& record) override {
    if (!filter_.passes(record.level, record.target)) return;
    write_standard_stream(fd_, console_line(record));
  }

 private:
  int fd_;
  LogDirectives filter_;
};

std::atomic<bool> installed{false};

}  // namespace

// The time is UTC, and gmtime_r fills a local struct, so threads can format lines at the same
// moment. The remainder keeps the part below one second: 61,234 ms after the epoch prints as
// 00:01:01.234.
std::string console_line(const log::Record& record) {
  auto t = std::chrono::system_clock::to_time_t(record.time);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03} {:>5} {}: {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                     log::level_name(record.level), record.target, log::line_text(record));
}

LogDirectives pipeline_filter(bool debug) {
  if (const char* env = std::getenv("TAVIO_LOG"); env != nullptr && *env != '\0') {
    // Text that does not parse falls through to the default as a whole. With "warn" the result is
    // warn, whatever the debug flag says.
    if (auto parsed = LogDirectives::parse(env)) return *parsed;
  }
  return LogDirectives::single(debug ? log::Level::trace : log::Level::info);
}

std::shared_ptr<log::Sink> make_crash_report_layer(std::shared_ptr<crash::CrashClient> client,
                                                   LogDirectives filter) {
  return std::make_shared<CrashReportLayer>(std::move(client), std::move(filter));
}

void init_tracing(TracingOptions options) {
  // The exchange reads and sets the flag in one step, so of two callers at once only one goes on
  // to replace the sinks.
  if (installed.exchange(true)) return;
  // The sinks get this filter as it is, not the widened one. With TAVIO_LOG=warn an info record
  // passes the facade for the log plugin, yet the console still drops it.
  auto filter = pipeline_filter(options.debug);
  // The log plugin keeps info (trace with --debug) whatever the pipeline filter says.
  log::set_filter(filter.widened_to(options.debug ? log::Level::trace : log::Level::info));
  log::clear_sinks();
  if (options.crash_client) log::add_sink(make_crash_report_layer(options.crash_client, filter));
  if (options.console != ConsoleOutput::none) {
    int fd = options.console == ConsoleOutput::standard_output ? 1 : 2;
    log::add_sink(std::make_shared<ConsoleLayer>(fd, filter));
  }
}

}  // namespace tavio::app
