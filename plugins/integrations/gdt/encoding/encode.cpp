/*
 * Walks UTF-8 text one code point at a time and writes one Windows-1252 byte for each, or a
 * decimal reference where the table has none. A replacement turns the closing debug line into a
 * warning plus a breadcrumb, both carrying counts and not the text.
 */
#include "plugins/integrations/gdt/encoding/encode.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/encoding/code_pages.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {
constexpr std::string_view kEncodeTarget = "gdt::encode";
}  // namespace

std::size_t windows_1252_size(char32_t cp) {
  if (unicode_to_windows_1252(cp)) return 1;
  // Must use the same format as encode_windows_1252, or measured and written lengths drift apart.
  // U+03A9 is 937, so "&#937;" counts 6.
  return fmt::formatted_size("&#{};", static_cast<std::uint32_t>(cp));
}

std::string encode_windows_1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  bool replaced = false;
  // utf8::next moves pos past the whole sequence, so chars counts code points, not bytes.
  for (std::size_t pos = 0; pos < text.size(); ++chars) {
    const char32_t cp = utf8::next(text, pos);
    if (auto byte = unicode_to_windows_1252(cp)) {
      out.push_back(static_cast<char>(*byte));
    } else {
      fmt::format_to(std::back_inserter(out), "&#{};", static_cast<std::uint32_t>(cp));
      replaced = true;
    }
  }
  if (replaced) {
    TAVIO_WARN(kEncodeTarget, "Windows-1252 encoding has unmappable characters, chars={}, bytes={}",
               chars, out.size());
    add_breadcrumb("gdt.encode", log::Level::warn,
                   fmt::format("Windows-1252 encode: input contains unmappable characters ({} "
                               "chars total) — output may be corrupted",
                               chars));
  } else {
    TAVIO_DEBUG(kEncodeTarget, "Encoded to Windows-1252, chars={}, bytes={}", chars, out.size());
  }
  return out;
}

}  // namespace tavio::gdt
