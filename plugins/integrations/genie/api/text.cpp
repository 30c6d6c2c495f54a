#include "plugins/integrations/genie/api/text.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>

namespace tavio::genie {
namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or the length of its maximal ill-formed subpart
// as a negative number (at least one byte).
int sequence_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lower = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, upper = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lower = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, upper = 0x8F;
  } else {
    return -1;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return -static_cast<int>(j - i);
    auto c = static_cast<unsigned char>(s[j]);
    if (c < lower || c > upper) return -static_cast<int>(j - i);
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string windows1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b <= 0x9F) {
      append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

bool is_windows1252_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  for (auto known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

// Decodes one UTF-8 sequence known to be well formed.
char32_t decode_at(std::string_view s, std::size_t i, int len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (len == 1) return b;
  char32_t cp = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    int len = sequence_at(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    int len = sequence_at(bytes, i);
    if (len < 0) {
      auto bad = static_cast<std::size_t>(-len);
      if (i + bad >= bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0xC2 &&
          static_cast<unsigned char>(bytes[i]) <= 0xF4) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
    }
    i += static_cast<std::size_t>(len);
  }
  return std::nullopt;
}

std::string charset_of(std::string_view content_type) {
  // Parameters follow the media type, separated by ';'.
  auto semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    auto rest = content_type.substr(semi + 1);
    auto next = rest.find(';');
    auto param = trim_xml_space(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name;
      for (char c : trim_xml_space(param.substr(0, eq))) {
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
      if (name == "charset") {
        auto value = trim_xml_space(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (char c : trim_xml_space(value)) {
          out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        return out;
      }
    }
    semi = next == std::string_view::npos ? std::string_view::npos : semi + 1 + next;
  }
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  if (is_windows1252_label(charset_of(content_type))) return windows1252_to_utf8(bytes);
  return utf8_lossy(bytes);
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    int len = sequence_at(text, i);
    if (len < 0 || !is_unicode_space(decode_at(text, i, len))) break;
    i += static_cast<std::size_t>(len);
  }
  return text.substr(i);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_start(text);
  // Walk forward remembering where the last non-space sequence ended: UTF-8 cannot be
  // decoded backwards without re-synchronising anyway.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    int len = sequence_at(text, i);
    std::size_t step = static_cast<std::size_t>(len < 0 ? -len : len);
    if (len < 0 || !is_unicode_space(decode_at(text, i, len))) end = i + step;
    i += step;
  }
  return text.substr(0, end);
}

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavio::genie
