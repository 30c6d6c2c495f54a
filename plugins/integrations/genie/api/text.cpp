/*
 * Turns reply bytes into UTF-8 text, checks and trims it, mostly by passing the work to the shared
 * helpers in base. The check in utf8_error() and the XML trim are done here.
 */
#include "plugins/integrations/genie/api/text.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>

#include "base/body_text.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"

namespace tavio::genie {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return tavio::utf8_lossy(bytes); }

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Sequence seq = utf8::sequence_at(bytes, i);
    if (!seq.valid) {
      // Incomplete means that the bad sequence runs to the end of the input and starts with a byte
      // that can lead a multi-byte one, C2 to F4. "ab" then E2 82 is incomplete from index 2; "ab"
      // then FF is invalid.
      if (i + seq.length >= bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0xC2 &&
          static_cast<unsigned char>(bytes[i]) <= 0xF4) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.length, i);
    }
    i += seq.length;
  }
  return std::nullopt;
}

std::string charset_of(std::string_view content_type) { return tavio::charset_of(content_type); }

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  return decode_charset(bytes, tavio::charset_of(content_type));
}

std::string_view trim_unicode_start(std::string_view text) { return utf8::trim_start(text); }

std::string_view trim_unicode(std::string_view text) { return utf8::trim(text); }

// The result is a view into the caller's buffer, which must outlive it.
std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavio::genie
