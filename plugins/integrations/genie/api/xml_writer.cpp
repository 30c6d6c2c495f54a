/*
 * Checks a request record and turns it into one XML element, giving back an error and no partial
 * text when a name or a text is refused. Names go through is_xml_name and texts through check_text
 * before they reach the output, because escape_into replaces only markup characters and copies the
 * rest as they are. The exported escape functions do no checking, so a caller with raw text runs
 * check_xml_text on it first.
 */
#include "plugins/integrations/genie/api/xml_writer.h"

#include <fmt/format.h>

#include "plugins/integrations/genie/api/text.h"

namespace tavio::genie {
namespace {

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool is_xml_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Our element names are ASCII; anything else is a programming slip we refuse to send.
bool is_xml_name(std::string_view name) {
  // The empty test has to come first, since front() on an empty view is undefined. "a1" passes,
  // "1a" fails here on its first character.
  if (name.empty() || !is_name_start(name.front())) return false;
  for (char c : name) {
    if (!is_xml_name_char(c)) return false;
  }
  return true;
}

// XML 1.0 cannot carry C0 controls other than tab, line feed and carriage return, nor
// U+FFFE/U+FFFF, even escaped. The text is known to be valid UTF-8 here.
bool has_forbidden_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // char may be signed; without the cast a UTF-8 byte such as 0xC3 could compare as negative,
    // fall below 0x20 and be refused as a control.
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return true;
    // In UTF-8, U+FFFE is EF BF BE and U+FFFF is EF BF BF. Valid UTF-8 uses 0xEF only as a lead
    // byte, so a match cannot start inside another character.
    if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      return true;
    }
  }
  return false;
}

std::expected<void, GenieError> check_text(std::string_view text, std::string_view where) {
  // This check must run first, because the byte matching in has_forbidden_char relies on valid
  // UTF-8.
  if (auto bad = utf8_error(text)) {
    return std::unexpected(GenieError::xml_serialize(fmt::format("{} in {}", *bad, where)));
  }
  if (has_forbidden_char(text)) {
    return std::unexpected(
        GenieError::xml_serialize(fmt::format("character not allowed in XML in {}", where)));
  }
  return {};
}

// Appends to out without clearing it. Each input character is looked at once, so the "&" of an
// inserted entity is not escaped again: "a<b" gives "a&lt;b", not "a&amp;lt;b".
void escape_into(std::string& out, std::string_view text, XmlEscape what) {
  const bool quot = what != XmlEscape::element_text;
  const bool apos = what == XmlEscape::all_quotes;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && quot) {
      out += "&quot;";
    } else if (c == '\'' && apos) {
      out += "&apos;";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::expected<void, GenieError> check_xml_text(std::string_view text, std::string_view where) {
  return check_text(text, where);
}

std::string escape_xml(std::string_view text, XmlEscape what) {
  std::string out;
  escape_into(out, text, what);
  return out;
}

std::string escape_element_text(std::string_view text) {
  return escape_xml(text, XmlEscape::element_text);
}

std::expected<std::string, GenieError> write_request_element(const RequestRecord& record) {
  if (!is_xml_name(record.element)) {
    return std::unexpected(GenieError::xml_serialize("invalid element name"));
  }
  if (auto ok = check_text(record.xmlns, "attribute xmlns"); !ok) {
    return std::unexpected(ok.error());
  }
  std::string out;
  out += '<';
  out += record.element;
  out += " xmlns=\"";
  escape_into(out, record.xmlns, XmlEscape::attribute);
  out += "\">";
  for (const auto& param : record.params) {
    if (!is_xml_name(param.name)) {
      // Names the enclosing element, which has already passed the name check, and not the
      // parameter name that failed.
      return std::unexpected(
          GenieError::xml_serialize(fmt::format("invalid element name in {}", record.element)));
    }
    std::string value;
    if (const auto* text = std::get_if<std::string>(&param.value)) {
      if (auto ok = check_text(*text, "element " + param.name); !ok) {
        return std::unexpected(ok.error());
      }
      if (text->empty()) {
        out += '<';
        out += param.name;
        out += "/>";
        continue;
      }
      escape_into(value, *text, XmlEscape::element_text);
    } else {
      // Digits and a minus sign need neither check nor escape. Zero is written out as "0" between
      // tags; only an empty text takes the self-closing form.
      value = std::to_string(std::get<std::int64_t>(param.value));
    }
    out += '<';
    out += param.name;
    out += '>';
    out += value;
    out += "</";
    out += param.name;
    out += '>';
  }
  out += "</";
  out += record.element;
  out += '>';
  return out;
}

}  // namespace tavio::genie
