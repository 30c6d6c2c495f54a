#include "plugins/integrations/genie/api/base64.h"

#include <fmt/format.h>

namespace tavio::genie {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("invalid length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = 0;
      if (k >= 4 - static_cast<std::size_t>(pad)) {
        v = 0;  // padding position, checked above
      } else {
        v = sextet(text[i + k]);
        if (v < 0) return std::unexpected(fmt::format("invalid byte at offset {}", i + k));
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    if (pad == 2 && (group & 0xFFFF) != 0) {
      return std::unexpected(fmt::format("invalid last symbol at offset {}", i + 1));
    }
    if (pad == 1 && (group & 0xFF) != 0) {
      return std::unexpected(fmt::format("invalid last symbol at offset {}", i + 2));
    }
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace tavio::genie
