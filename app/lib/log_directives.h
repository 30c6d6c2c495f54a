#pragma once
// The logging pipeline's own filter: "LEVEL" and "TARGET=LEVEL" items separated by commas (a
// bare target means trace for it). A target item covers the target and everything below it
// ("a::b" covers "a::b::c"); the longest match wins. The facade filters once for every sink,
// so start-up sets it to the most verbose of this filter and the log plugin's level and lets
// each pipeline output check this one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tavio::app {

class LogDirectives {
 public:
  // None when any item is malformed.
  static std::optional<LogDirectives> parse(std::string_view text);
  static LogDirectives single(log::Level level);

  log::Level level_for(std::string_view target) const;
  bool passes(log::Level level, std::string_view target) const {
    return level != log::Level::off && level >= level_for(target);
  }
  // The same directives, none quieter than `floor`, as facade filter text.
  std::string widened_to(log::Level floor) const;

 private:
  struct Item {
    std::string target;
    log::Level level;
  };
  log::Level fallback_ = log::Level::info;
  std::vector<Item> items_;  // longest target first
};

}  // namespace tavio::app
