#pragma once
// Text to Windows-1252 bytes for the note records written back to the practice system.
// Characters outside the table become decimal character references ("&#937;"), never errors.

#include <string>
#include <string_view>

namespace tavio::gdt {

std::string encode_windows_1252(std::string_view text);

// Bytes one character occupies in Windows-1252 output: 1, or the length of its reference.
std::size_t windows_1252_size(char32_t code_point);

}  // namespace tavio::gdt
