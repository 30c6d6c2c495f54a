#pragma once
// The recorder keeps a recording's start as local wall-clock text; the cloud wants UTC. Each
// conversion gives nothing when the text cannot be converted, and the caller decides what to
// log.

#include <optional>
#include <string>
#include <string_view>

namespace tavio::app::engine {

// "%Y-%m-%dT%H:%M:%S" in this computer's current time zone → the same form in UTC. Nothing when
// the text does not match whole, or when the zone skips or repeats that wall-clock time.
std::optional<std::string> parse_local_timestamp(std::string_view local);

// The UTC text with ".000Z" appended.
std::optional<std::string> start_time_form(const std::optional<std::string>& utc);

// Start time (UTC text, any number of ".000Z" suffixes) plus the duration, cut to whole
// milliseconds, written with ".000Z" (sub-seconds dropped).
std::optional<std::string> compute_end_time(const std::optional<std::string>& start_time,
                                            std::optional<double> duration_seconds);

}  // namespace tavio::app::engine
