#pragma once
// RFC 3339 time stamps in UTC: "2026-01-02T03:04:05+00:00", with 3, 6 or 9 fractional digits
// only when the sub-second part is not zero ("…05.120+00:00").

#include <chrono>
#include <string>

namespace tavio::time_text {

std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace tavio::time_text
