#pragma once
// The unsigned numbers of GDT text (line lengths, date parts): ASCII digits, optionally led by
// one "+"; nothing else, not even surrounding spaces.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavio::gdt {

std::optional<std::uint32_t> parse_unsigned_decimal(std::string_view text);

}  // namespace tavio::gdt
