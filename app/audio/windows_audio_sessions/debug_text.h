#pragma once
// Renderings of values inside log lines: quoted texts, lists and optionals.

#include <optional>
#include <string>
#include <string_view>

namespace tavio::app::audio {

// In double quotes, with a backslash before an inner double quote or backslash.
std::string quoted_text(std::string_view text);
// ["a", "b"]; [] when empty.
template <typename Range>
std::string list_text(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += quoted_text(item);
  }
  return out + "]";
}
// Some("x") or None.
std::string optional_text(const std::optional<std::string>& value);

}  // namespace tavio::app::audio
