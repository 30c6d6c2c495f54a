/*
 * Builds the quoted forms on top of quoted_text(), which escapes byte by byte; the list and
 * optional forms only add brackets, separators or Some().
 */
#include "base/quoted_text.h"

#include <fmt/format.h>

namespace tavio {

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test below
        // 0x20; as unsigned they are copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_text(items[i]);
  }
  return out + "]";
}

std::string quoted_optional(const std::optional<std::string_view>& text) {
  return text ? "Some(" + quoted_text(*text) + ")" : std::string("None");
}

std::string quoted_optional(const std::optional<std::string>& text) {
  return text ? quoted_optional(std::string_view(*text)) : std::string("None");
}

}  // namespace tavio
