#pragma once
// Windows-1252, the 8-bit character set older practice systems still send and expect. Written
// out here because the system converters disagree on the bytes the code page leaves undefined.

#include <cstdint>
#include <optional>

namespace tavio {

// As the web platform defines it: every byte maps to a character, the five undefined bytes
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1 controls of the same value.
char32_t windows_1252_to_unicode(std::uint8_t byte);
// The exact inverse; absent for characters the table does not hold.
std::optional<std::uint8_t> unicode_to_windows_1252(char32_t code_point);

}  // namespace tavio
