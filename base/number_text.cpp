#include "base/number_text.h"

#include <charconv>
#include <cmath>

namespace tavio {

std::string format_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of FLT_MAX needs 39 digits plus sign and point.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf, end);
}

}  // namespace tavio
