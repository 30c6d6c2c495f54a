#include "app/utils/timezone.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "base/log.h"

namespace tavio::app {
namespace {

// "Europe/Berlin" from ".../zoneinfo/Europe/Berlin"; none when the path has no zoneinfo part.
std::optional<std::string> name_after_zoneinfo(const std::string& path) {
  const std::string marker = "zoneinfo/";
  auto at = path.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  auto name = path.substr(at + marker.size());
  if (name.rfind("posix/", 0) == 0) name = name.substr(6);
  if (name.rfind("right/", 0) == 0) name = name.substr(6);
  if (name.empty()) return std::nullopt;
  return name;
}

bool plausible_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
          c == '+'))
      return false;
  return true;
}

std::optional<std::string> from_sources(const TimezoneSources& s, std::string& why) {
  if (s.tz_variable && !s.tz_variable->empty()) {
    std::string tz = *s.tz_variable;
    if (tz.front() == ':') tz.erase(0, 1);
    if (auto name = name_after_zoneinfo(tz)) return name;
    if (plausible_name(tz)) return tz;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink(s.localtime_link, ec);
  if (!ec) {
    if (auto name = name_after_zoneinfo(target.string())) return name;
  }
  std::ifstream file(s.timezone_file);
  std::string line;
  if (file && std::getline(file, line)) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (plausible_name(line)) return line;
  }
  why =
      "no time zone named by TZ, " + s.localtime_link.string() + " or " + s.timezone_file.string();
  return std::nullopt;
}

}  // namespace

std::string detect_timezone(const TimezoneSources& sources) {
  std::string why;
  if (auto name = from_sources(sources, why)) return *name;
  TAVIO_WARN("app::utils::timezone",
             "Failed to detect system timezone: {} \u2014 falling back to UTC", why);
  return "UTC";
}

std::string detect_timezone() {
  TimezoneSources sources;
  if (const char* tz = std::getenv("TZ")) sources.tz_variable = tz;
  return detect_timezone(sources);
}

}  // namespace tavio::app
