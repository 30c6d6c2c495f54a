/*
 * Parses filter text into a fallback level and a list of target items sorted longest first, the
 * order level_for relies on to stop at its first match. Levels compare by verbosity, the lower
 * being the more verbose.
 */
#include "app/lib/log_directives.h"

#include <algorithm>
#include <cctype>

namespace tavio::app {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<LogDirectives> LogDirectives::parse(std::string_view text) {
  LogDirectives out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Empty items are skipped, so "" gives the info fallback and a trailing comma does no harm.
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A level name is tried first, so a bare "debug" sets the fallback and not a target; when
      // several are given, the last one wins.
      if (auto level = log::parse_level(item)) {
        out.fallback_ = *level;
      } else if (valid_target(item)) {
        out.items_.push_back({std::string(item), log::Level::trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    auto target = trim(item.substr(0, eq));
    auto level = log::parse_level(item.substr(eq + 1));
    if (!valid_target(target) || !level) return std::nullopt;
    out.items_.push_back({std::string(target), *level});
  }
  // Stable, so of two items for the same target the one written first wins.
  std::stable_sort(out.items_.begin(), out.items_.end(),
                   [](const Item& a, const Item& b) { return a.target.size() > b.target.size(); });
  return out;
}

LogDirectives LogDirectives::single(log::Level level) {
  LogDirectives out;
  out.fallback_ = level;
  return out;
}

log::Level LogDirectives::level_for(std::string_view target) const {
  for (const auto& item : items_) {
    if (!target.starts_with(item.target)) continue;
    // A longer name must go on with "::". With a::b=debug and a=info, a::b::c gets debug, while
    // a::bc is turned down by a::b and gets info from a.
    if (target.size() == item.target.size() || target.substr(item.target.size()).starts_with("::")) {
      return item.level;
    }
  }
  return fallback_;
}

std::string LogDirectives::widened_to(log::Level floor) const {
  // min picks the more verbose level: a warn fallback with a=trace, widened to debug, gives a
  // debug fallback and leaves a at trace.
  std::string out(log::level_name(std::min(fallback_, floor)));
  for (const auto& item : items_) {
    out += "," + item.target + "=" + std::string(log::level_name(std::min(item.level, floor)));
  }
  return out;
}

}  // namespace tavio::app
