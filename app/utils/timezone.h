#pragma once
// The system time zone's IANA name: TZ, then the /etc/localtime link, then /etc/timezone;
// "UTC" (with a warning) when none of them names one.

#include <filesystem>
#include <optional>
#include <string>

namespace tavio::app {

struct TimezoneSources {
  std::optional<std::string> tz_variable;
  std::filesystem::path localtime_link = "/etc/localtime";
  std::filesystem::path timezone_file = "/etc/timezone";
};

std::string detect_timezone();
std::string detect_timezone(const TimezoneSources& sources);

}  // namespace tavio::app
