/*
 * Turns a Record into one spdlog message and hands it to an spdlog sink. Both sink classes hold
 * such a sink and share write_to(); they differ in where it comes from. StderrSink builds its own
 * with a fixed UTC pattern, while SpdlogSink keeps the caller's, along with whatever formatter
 * that one carries.
 */
#include "base/log_stderr_sink.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <cstdlib>

namespace tavio::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

void write_to(spdlog::sinks::sink& sink, const Record& record) {
  std::string text = line_text(record);
  // The spdlog message holds views of the target and the text, not copies, so `text` must stay a
  // named local until log() returns.
  spdlog::details::log_msg msg(record.time, spdlog::source_loc{}, record.target, to_spdlog(record.level),
                               text);
  sink.log(msg);
}

std::shared_ptr<spdlog::sinks::sink> make_stderr() {
  // The mere presence of NO_COLOR turns colour off; its value is not read.
  const bool colour = std::getenv("NO_COLOR") == nullptr && isatty(STDERR_FILENO) == 1;
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (colour) {
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
  } else {
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  // The Z is literal text, true only because the formatter is told to use UTC; spdlog's default is
  // local time. The colour covers just the level between %^ and %$.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
  return sink;
}

}  // namespace

StderrSink::StderrSink() : sink_(make_stderr()) {}
void StderrSink::write(const Record& record) { write_to(*sink_, record); }
void StderrSink::flush() { sink_->flush(); }

SpdlogSink::SpdlogSink(std::shared_ptr<spdlog::sinks::sink> sink) : sink_(std::move(sink)) {}
void SpdlogSink::write(const Record& record) { write_to(*sink_, record); }
void SpdlogSink::flush() { sink_->flush(); }

}  // namespace tavio::log
