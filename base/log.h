#pragma once
// Logging facade. Every component logs through these macros:
//   TAVIO_INFO("gdt::watcher", "[GDT] started {}", n);
// A filtered-out level costs one relaxed atomic load; arguments are not evaluated.
// Records go to pluggable sinks (stderr by default; files, web views and crash breadcrumbs
// register their own). The filter comes from directives such as "info,gdt::watcher=debug".

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavio::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

std::string_view level_name(Level level);
// Accepts trace, debug, info, warn/warning, error, off (any case).
std::optional<Level> parse_level(std::string_view text);

struct Field {
  std::string key;
  std::string value;
};

struct Record {
  Level level = Level::info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
  std::thread::id thread;
};

// A destination for records. write() may be called from any thread, concurrently.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  virtual void flush() {}
};

// Sinks are process-wide: the logger is one of the few global facilities.
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
// Drops every sink, including the default stderr sink.
void clear_sinks();
void flush();

// Directive filter: comma-separated items, each "LEVEL" (the default) or "TARGET=LEVEL".
// A target directive covers the target itself and every target below it ("a::b" covers
// "a::b::c"); the longest matching directive wins. Unknown items are ignored and reported
// through the returned list so callers can warn about them.
std::vector<std::string> set_filter(std::string_view directives);
// Reads the filter from the environment variable TAVIO_LOG, else uses `fallback`.
std::vector<std::string> init_filter_from_env(std::string_view fallback = "info");

bool enabled(Level level, std::string_view target) noexcept;

// The record as one line of text: the message, then each field as " key=value" in order (no
// leading space when there is no message).
std::string line_text(const Record& record);
void dispatch(Level level, std::string_view target, std::string message,
              std::vector<Field> fields = {});

namespace detail {
bool level_may_pass(Level level) noexcept;
}

}  // namespace tavio::log

#define TAVIO_LOG_AT(level, target, ...)                                               \
  do {                                                                                 \
    if (::tavio::log::detail::level_may_pass(level) && ::tavio::log::enabled(level, target)) \
      ::tavio::log::dispatch(level, target, ::fmt::format(__VA_ARGS__));               \
  } while (0)

// Same, with structured fields: TAVIO_LOG_FIELDS(Level::info, "t", {{"k", "v"}}, "msg {}", x)
#define TAVIO_LOG_FIELDS(level, target, fields, ...)                                   \
  do {                                                                                 \
    if (::tavio::log::detail::level_may_pass(level) && ::tavio::log::enabled(level, target)) \
      ::tavio::log::dispatch(level, target, ::fmt::format(__VA_ARGS__),                \
                             std::vector<::tavio::log::Field> fields);                 \
  } while (0)

#define TAVIO_TRACE(target, ...) TAVIO_LOG_AT(::tavio::log::Level::trace, target, __VA_ARGS__)
#define TAVIO_DEBUG(target, ...) TAVIO_LOG_AT(::tavio::log::Level::debug, target, __VA_ARGS__)
#define TAVIO_INFO(target, ...) TAVIO_LOG_AT(::tavio::log::Level::info, target, __VA_ARGS__)
#define TAVIO_WARN(target, ...) TAVIO_LOG_AT(::tavio::log::Level::warn, target, __VA_ARGS__)
#define TAVIO_ERROR(target, ...) TAVIO_LOG_AT(::tavio::log::Level::error, target, __VA_ARGS__)
