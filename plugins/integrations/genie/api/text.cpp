#include "plugins/integrations/genie/api/text.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>

#include "base/utf8.h"
#include "base/windows_1252.h"

namespace tavio::genie {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string windows1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    utf8::append(out, windows_1252_to_unicode(static_cast<std::uint8_t>(ch)));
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

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Sequence seq = utf8::sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out.append(kReplacement);
    }
    i += seq.length;
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Sequence seq = utf8::sequence_at(bytes, i);
    if (!seq.valid) {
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

std::string_view trim_unicode_start(std::string_view text) { return utf8::trim_start(text); }

std::string_view trim_unicode(std::string_view text) { return utf8::trim(text); }

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavio::genie
