/*
 * Picks the largest unit that the duration reaches and prints it exactly, without rounding, using
 * integer arithmetic.
 */
#include "base/duration_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace tavio {
namespace {

// `value` / `unit` with the fraction's trailing zeros dropped.
std::string scaled(std::int64_t value, std::int64_t unit, int digits, const char* suffix) {
  const std::int64_t whole = value / unit;
  std::int64_t fraction = value % unit;
  if (fraction == 0) return fmt::format("{}{}", whole, suffix);
  // Padding keeps the fraction's leading zeros: 1053412700 ns leaves 53412700, padded to 053412700
  // and trimmed to give 1.0534127s. digits must therefore be the number of zeros in unit.
  std::string text = fmt::format("{:0{}}", fraction, digits);
  while (text.ends_with('0')) text.pop_back();
  return fmt::format("{}.{}{}", whole, text, suffix);
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  // A negative duration prints as 0ns.
  const std::int64_t ns = duration.count() < 0 ? 0 : duration.count();
  if (ns >= 1'000'000'000) return scaled(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return scaled(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return scaled(ns, 1'000, 3, "\xC2\xB5s");
  return fmt::format("{}ns", ns);
}

}  // namespace tavio
