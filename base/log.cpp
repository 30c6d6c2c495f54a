/*
 * Decides which log records pass and hands those dispatched to the sinks. A process-wide Registry
 * holds the filter, a quick lower bound on its levels, and the list of sinks. set_filter replaces
 * filter and bound; enabled tries the bound first and looks at the per-target directives only if
 * that passes. dispatch does not consult the filter: it escapes control characters, builds one
 * Record and writes it to a snapshot of the sink list.
 */
#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "base/log_escape.h"
#include "base/log_stderr_sink.h"

namespace tavio::log {
namespace {

struct Directive {
  std::string target;  // empty for the default
  Level level;
};

struct Filter {
  Level fallback = Level::info;
  std::vector<Directive> directives;  // longest target first

  // Directives are sorted longest first, so the first match is the most specific. A directive
  // covers its own target and those below it: "net" matches "net" and "net::tls", but not
  // "network".
  Level level_for(std::string_view target) const {
    for (const auto& d : directives) {
      if (target.size() < d.target.size()) continue;
      if (target.compare(0, d.target.size(), d.target) != 0) continue;
      if (target.size() == d.target.size() || target.substr(d.target.size()).starts_with("::")) {
        return d.level;
      }
    }
    return fallback;
  }

  // Smaller levels are more verbose, so the minimum is the lowest level that any target could let
  // through.
  Level most_verbose() const {
    Level m = fallback;
    for (const auto& d : directives) m = std::min(m, d.level);
    return m;
  }
};

struct Registry {
  // Mirrors most_verbose() of the filter, so that a level no target wants is refused without
  // loading the filter.
  std::atomic<int> min_level{static_cast<int>(Level::info)};
  std::atomic<std::shared_ptr<const Filter>> filter{std::make_shared<const Filter>()};
  std::mutex sinks_mutex;
  // The published vector is never changed: a change builds a new one and swaps the pointer under
  // sinks_mutex, so a reader holding the old one can walk it without the lock.
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<Sink>>>(
          std::vector<std::shared_ptr<Sink>>{std::make_shared<StderrSink>()});
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging works during static teardown
  return *r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> current_sinks() {
  auto& r = registry();
  std::lock_guard lock(r.sinks_mutex);
  return r.sinks;
}

}  // namespace

// Joins message and fields with single spaces: "saved" with id 3 and ms 12 gives "saved id=3
// ms=12". With an empty message the first field starts the line, without a leading space.
std::string line_text(const Record& record) {
  std::string text = record.message;
  for (const auto& f : record.fields) {
    if (!text.empty()) text += ' ';
    text += f.key;
    text += '=';
    text += f.value;
  }
  return text;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  // Reached only by a value outside the named levels.
  return "INFO";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  for (char c : trim(text)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

// Replaces the whole filter and returns the items it could not read; the others still take effect.
// "warn,net=debug,ui" sets the default to warn, net to debug and ui to trace, so the bound becomes
// trace. "net=loud" and "=debug" are rejected. Empty items are skipped, and the last bare level
// wins.
std::vector<std::string> set_filter(std::string_view directives) {
  Filter filter;
  std::vector<std::string> rejected;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    auto item = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        filter.fallback = *level;
      } else {
        // A bare target enables everything for it, as the usual directive syntax does.
        filter.directives.push_back({std::string(item), Level::trace});
      }
      continue;
    }
    auto target = trim(item.substr(0, eq));
    auto level = parse_level(item.substr(eq + 1));
    if (target.empty() || !level) {
      rejected.emplace_back(item);
      continue;
    }
    filter.directives.push_back({std::string(target), *level});
  }
  // Stable, so for a target given twice the earlier directive stays in front and wins:
  // "net=debug,net=error" leaves net at debug.
  std::stable_sort(filter.directives.begin(), filter.directives.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  auto& r = registry();
  r.min_level.store(static_cast<int>(filter.most_verbose()), std::memory_order_relaxed);
  r.filter.store(std::make_shared<const Filter>(std::move(filter)));
  return rejected;
}

std::vector<std::string> init_filter_from_env(std::string_view fallback) {
  const char* env = std::getenv("TAVIO_LOG");
  // A variable that is set but empty counts as unset. One with content replaces the fallback
  // entirely, even if some of its items are rejected.
  if (env != nullptr && *env != '\0') return set_filter(env);
  return set_filter(fallback);
}

namespace detail {
bool level_may_pass(Level level) noexcept {
  // Off is refused by name because, as a limit, it has to compare above the real levels and would
  // otherwise pass.
  return static_cast<int>(level) >= registry().min_level.load(std::memory_order_relaxed) &&
         level != Level::off;
}
}  // namespace detail

bool enabled(Level level, std::string_view target) noexcept {
  if (!detail::level_may_pass(level)) return false;
  auto filter = registry().filter.load();
  return level >= filter->level_for(target);
}

std::string escape_control_characters(std::string text) {
  auto is_control_at = [&](std::size_t i) -> std::size_t {  // length of the control sequence, 0 if none
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    // C1 controls (U+0080..U+009F) in UTF-8: some terminals act on them too.
    if (c == 0xC2 && i + 1 < text.size()) {
      // In UTF-8, 0xC2 also begins printable characters from U+00A0 on, so the second byte
      // decides.
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return 2;
    }
    return 0;
  };
  std::size_t i = 0;
  while (i < text.size() && is_control_at(i) == 0) ++i;
  // Text without control characters, the usual case, is returned without building a second string.
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    auto n = is_control_at(i);
    if (n == 0) { out += text[i++]; continue; }
    unsigned code = n == 1 ? static_cast<unsigned char>(text[i]) : static_cast<unsigned char>(text[i + 1]);
    switch (code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (n == 1) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", code);
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", code);
        }
    }
    // Moves past both bytes of a C1 control, so the second one is not copied raw.
    i += n;
  }
  return out;
}

void dispatch(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  // Logged values come from pages, files and peers: a newline or an escape in one must not
  // forge a line or reach a terminal raw.
  for (auto& field : fields) {
    field.key = escape_control_characters(std::move(field.key));
    field.value = escape_control_characters(std::move(field.value));
  }
  Record record{level, escape_control_characters(std::string(target)),
                escape_control_characters(std::move(message)), std::move(fields),
                std::chrono::system_clock::now(), std::this_thread::get_id()};
  // The lock is released before any sink runs, so a sink may add or remove sinks from within
  // write. The snapshot keeps its sinks alive, and one removed meanwhile can still receive this
  // record.
  auto sinks = current_sinks();
  for (const auto& sink : *sinks) sink->write(record);
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.sinks_mutex);
  // Copies the list instead of extending it, since a dispatch may be walking the old one. A sink
  // added twice receives each record twice.
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
  next->push_back(std::move(sink));
  r.sinks = std::move(next);
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  auto& r = registry();
  std::lock_guard lock(r.sinks_mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
  // Removes every entry for this same sink object; a sink that is not in the list changes nothing.
  std::erase(*next, sink);
  r.sinks = std::move(next);
}

void clear_sinks() {
  auto& r = registry();
  std::lock_guard lock(r.sinks_mutex);
  // The initial stderr sink goes too, so records reach nothing until another sink is added.
  r.sinks = std::make_shared<const std::vector<std::shared_ptr<Sink>>>();
}

void flush() {
  for (const auto& sink : *current_sinks()) sink->flush();
}

}  // namespace tavio::log
