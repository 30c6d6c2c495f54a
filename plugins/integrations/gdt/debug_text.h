#pragma once
// Texts in debug forms: in double quotes, with backslashes and double quotes escaped; an
// optional text as None or Some("...").

#include <optional>
#include <string>
#include <string_view>

namespace tavio::gdt {

inline std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

inline std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

}  // namespace tavio::gdt
