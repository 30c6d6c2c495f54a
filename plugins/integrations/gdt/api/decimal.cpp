#include "plugins/integrations/gdt/api/decimal.h"

namespace tavio::gdt {

std::optional<std::uint32_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Longer texts never occur here (at most four characters); refusing them avoids overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace tavio::gdt
