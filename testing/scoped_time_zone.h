#pragma once
// Sets the process's time zone (TZ, e.g. "Europe/Berlin" or "UTC0") while it lives and puts the
// previous setting back afterwards (an unset TZ is unset again). The zone is process-wide: one
// at a time, and not while other threads read local time.

#include <optional>
#include <string>

namespace tavio::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tavio::testing
