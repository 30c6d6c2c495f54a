#pragma once
// The two 8-bit character tables GDT files arrive in, written out because the system
// converters disagree on the bytes they leave undefined.

#include <cstdint>
#include <optional>

#include "base/windows_1252.h"

namespace tavio::gdt {

// Windows-1252 as the web platform defines it (shared with the web-service integration).
using tavio::unicode_to_windows_1252;
using tavio::windows_1252_to_unicode;

// IBM code page 437, except that 0xFF decodes to a plain space.
char32_t cp437_to_unicode(std::uint8_t byte);

}  // namespace tavio::gdt
