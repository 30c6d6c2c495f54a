/*
 * Maps bytes to code points through a table for 0x80 to 0x9F and by plain value elsewhere; the
 * reverse searches the same table, so the two directions cannot drift apart.
 */
#include "base/windows_1252.h"

#include <array>

namespace tavio {
namespace {

// 0x80..0x9F; 0xA0..0xFF are Latin-1.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

}  // namespace

char32_t windows_1252_to_unicode(std::uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

std::optional<std::uint8_t> unicode_to_windows_1252(char32_t cp) {
  // C1 values are left to the table search: U+0081 is found and gives 0x81, U+0085 is not and
  // gives nullopt.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
    if (kWindows1252High[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace tavio
