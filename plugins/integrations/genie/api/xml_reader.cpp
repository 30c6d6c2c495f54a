/*
 * Parses a payload with pugixml and reads typed fields from its elements, adding the strictness
 * that pugixml lacks. XmlDocument::parse() checks the document as a whole. RecordReader then finds
 * a child through field(), which settles duplicates and nil, and passes it on to element_text()
 * and the number parsers. Errors travel up as strings in std::expected, and present() turns an
 * optional read into a required one. Nodes are handles into the XmlDocument, which must outlive
 * them.
 */
#include "plugins/integrations/genie/api/xml_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <unordered_map>

#include "base/utf8.h"
#include "plugins/integrations/genie/api/text.h"

namespace tavio::genie {
namespace {

constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The characters XML 1.0 allows. Control characters other than tab, line feed and carriage return,
// surrogates, U+FFFE and U+FFFF are outside, even when written as a reference.
bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Takes what stands between "&#" and ";". For "x41" the digits "41" are read as hexadecimal and
// give "A"; "65" gives the same in decimal.
std::optional<char32_t> character_reference(std::string_view ref) {
  bool hex = !ref.empty() && ref.front() == 'x';
  auto digits = hex ? ref.substr(1) : ref;
  // Eight digits always fit 32 bits in either base, and a longer reference is refused even if it
  // only has leading zeros.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // Parsing stops at the first character that is no digit, so "6z" is caught by the end check.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

// Decodes the predefined entities and character references; anything else is an error.
std::expected<void, std::string> decode_entities_into(std::string& out, std::string_view raw) {
  std::size_t pos = 0;
  while (pos < raw.size()) {
    auto amp = raw.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, amp - pos));
    // The name is whatever stands before the next semicolon, however far away: "a & b" fails as
    // unterminated, "a & b;" as an unknown entity.
    auto semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return std::unexpected("unterminated entity reference");
    auto name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "amp") {
      out.push_back('&');
    } else if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.starts_with('#')) {
      auto cp = character_reference(name.substr(1));
      if (!cp) return std::unexpected("invalid character reference");
      utf8::append(out, *cp);
    } else {
      return std::unexpected("unknown entity reference");
    }
    // Decoded output isn't scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<".
    pos = semi + 1;
  }
  return {};
}

// As a string_view the name compares by content; two char pointers would compare by address.
std::string_view element_name(pugi::xml_node node) { return node.name(); }

// A required field: an optional one that must be there.
template <typename T>
std::expected<T, std::string> present(std::expected<std::optional<T>, std::string> value,
                                      std::string_view name) {
  // A failed read keeps its own error; only a read that succeeded without a value counts as
  // missing. A required field marked nil therefore reports as missing too.
  if (!value) return std::unexpected(std::move(value).error());
  if (!*value) return std::unexpected(fmt::format("missing field `{}`", name));
  return std::move(**value);
}

// The namespace declarations in force at `node`: prefix to declared value (not yet decoded),
// the nearest declaration winning. One walk, so checking many attributes stays linear.
std::unordered_map<std::string_view, std::string_view> prefix_bindings(pugi::xml_node node) {
  // Keys and values are views into the parsed document, so the map must not outlive it.
  std::unordered_map<std::string_view, std::string_view> out;
  for (auto n = node; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    for (auto attr : n.attributes()) {
      std::string_view name = attr.name();
      // The walk goes from the node outwards and emplace() keeps an existing entry, so an inner
      // declaration hides an outer one for the same prefix. A plain "xmlns" is left out, since it
      // doesn't apply to attributes.
      if (name.starts_with("xmlns:")) out.emplace(name.substr(6), attr.value());
    }
  }
  return out;
}

}  // namespace

std::expected<XmlDocument, std::string> XmlDocument::parse(std::string_view text) {
  // pugixml ends a document at a NUL byte and would ignore whatever follows it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(fmt::format("NUL byte at offset {}", nul));
  XmlDocument out;
  // The document lives on the heap, so moving the XmlDocument leaves its nodes valid.
  out.doc_ = std::make_unique<pugi::xml_document>();
  // Entities are left to our own decoder, which refuses the ones pugixml would keep as text.
  // As a fragment, text outside the root element is kept, so it can be refused below.
  unsigned options = (pugi::parse_default | pugi::parse_fragment) & ~pugi::parse_escapes;
  auto result = out.doc_->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) {
    return std::unexpected(fmt::format("{} at offset {}", result.description(),
                                       static_cast<long long>(result.offset)));
  }
  int roots = 0;
  for (auto child : out.doc_->children()) {
    if (child.type() == pugi::node_element) {
      ++roots;
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      // White space around the root element, such as a final line feed, is allowed.
      if (!trim_xml_space(child.value()).empty()) {
        return std::unexpected("text outside the root element");
      }
    }
  }
  // As a fragment, an empty input or a lone comment parses without error and ends up here. The
  // second parse, without that option, supplies the message, for example "No document element
  // found at offset 0" for empty input.
  if (roots == 0) {
    // The reader's own words for it, as a whole document would get them.
    pugi::xml_document whole;
    auto plain = whole.load_buffer(text.data(), text.size(), options & ~pugi::parse_fragment,
                                   pugi::encoding_utf8);
    return std::unexpected(fmt::format("{} at offset {}", plain.description(),
                                       static_cast<long long>(plain.offset)));
  }
  if (roots > 1) return std::unexpected("more than one root element");
  return out;
}

// After a successful parse() there is exactly one element at the top level to find.
pugi::xml_node XmlDocument::root() const { return doc_->document_element(); }

std::vector<pugi::xml_node> child_elements(pugi::xml_node node) {
  std::vector<pugi::xml_node> out;
  for (auto child : node.children()) {
    if (child.type() == pugi::node_element) out.push_back(child);
  }
  return out;
}

std::expected<std::string, std::string> element_text(pugi::xml_node element) {
  std::string out;
  for (auto child : element.children()) {
    switch (child.type()) {
      case pugi::node_pcdata:
        // The value is still raw here because parse() switched off pugixml's own entity handling;
        // with it on, text would be decoded twice.
        if (auto ok = decode_entities_into(out, child.value()); !ok) {
          return std::unexpected(
              fmt::format("{} in field `{}`", ok.error(), element_name(element)));
        }
        break;
      case pugi::node_cdata:
        // CDATA is literal, so "a&b<c>" is taken over without decoding.
        out.append(child.value());
        break;
      case pugi::node_element:
        return std::unexpected(
            fmt::format("unexpected element inside text field `{}`", element_name(element)));
      default:
        break;
    }
  }
  // Trimming comes after joining and decoding, so white space at the ends goes even when it came
  // from CDATA or a reference such as "&#32;".
  return std::string(trim_xml_space(out));
}

// Unlike element_text(), this keeps white space at both ends.
std::expected<std::string, std::string> decode_xml_entities(std::string_view raw) {
  std::string out;
  if (auto ok = decode_entities_into(out, raw); !ok) return std::unexpected(ok.error());
  return out;
}

// The namespace decides, not the prefix: "i:nil" counts when i is bound to the XML Schema instance
// namespace, and "xsi:nil" doesn't when xsi is bound to another.
bool is_nil(pugi::xml_node element) {
  // Filled at the first attribute that needs it and then reused. Walking up the tree again for
  // each candidate would make an element with many such attributes very slow.
  std::optional<std::unordered_map<std::string_view, std::string_view>> bindings;
  for (auto attr : element.attributes()) {
    std::string_view name = attr.name();
    auto colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(colon + 1) != "nil") continue;
    auto value = trim_xml_space(attr.value());
    if (value != "true" && value != "1") continue;
    if (!bindings) bindings = prefix_bindings(element);
    auto bound = bindings->find(name.substr(0, colon));
    // An undeclared prefix has no namespace, so the attribute is ignored and the search goes on.
    if (bound == bindings->end()) continue;
    std::string ns;
    // The declared value may itself contain entities, so it is decoded before the comparison. One
    // that can't be decoded is no match, not an error.
    if (decode_entities_into(ns, bound->second) && ns == kXsiNamespace) return true;
  }
  return false;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  text = trim_xml_space(text);
  // std::from_chars accepts a minus but no plus, so the plus is removed here. Without the check
  // for a minus after it, "+-1" would be read as -1.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.front() == '+' || (text.front() == '-' && text.size() == 1)) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An error code covers values out of range, such as 2147483648; the end check covers leftovers,
  // as in "3.0" or "1 2".
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_f32(std::string_view text) {
  text = trim_xml_space(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  // Only decimal digits make a number here: the parser below would also take "nan", "inf"
  // and "infinity".
  auto digits = text.starts_with('-') ? text.substr(1) : text;
  // A leading point is allowed, so ".5" and "-.5" pass, while a lone "-" has no digits left and
  // fails.
  if (digits.empty() || !((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.'))
    return std::nullopt;
  float value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The general format also takes exponents, so "1e3" is 1000. A value too large for a float, such
  // as "1e99", fails, as does "1.2.3", where parsing stops at the second point.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::optional<pugi::xml_node>, std::string> RecordReader::field(
    std::string_view name) const {
  std::optional<pugi::xml_node> found;
  for (auto child : element_.children()) {
    if (child.type() != pugi::node_element || element_name(child) != name) continue;
    // Duplicates are refused before nil is looked at, so a nil element beside a filled one of the
    // same name fails as well.
    if (found) return std::unexpected(fmt::format("duplicate field `{}`", name));
    found = child;
  }
  if (found && is_nil(*found)) return std::nullopt;
  return found;
}

// Keeps three outcomes apart: an error, no value for an absent or nil field, and an empty string
// for an element without text.
std::expected<std::optional<std::string>, std::string> RecordReader::optional_text(
    std::string_view name) const {
  auto node = field(name);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::nullopt;
  auto text = element_text(**node);
  if (!text) return std::unexpected(text.error());
  return std::move(*text);
}

std::expected<std::string, std::string> RecordReader::text(std::string_view name) const {
  return present(optional_text(name), name);
}

// Only an absent or nil field gives nothing. An element that is there but empty reaches
// parse_i32() as an empty string and fails.
std::expected<std::optional<std::int32_t>, std::string> RecordReader::optional_i32(
    std::string_view name) const {
  auto value = optional_text(name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  auto number = parse_i32(**value);
  if (!number) return std::unexpected(fmt::format("invalid 32-bit integer in field `{}`", name));
  return *number;
}

std::expected<std::int32_t, std::string> RecordReader::i32(std::string_view name) const {
  return present(optional_i32(name), name);
}

std::expected<float, std::string> RecordReader::f32(std::string_view name) const {
  auto value = text(name);
  if (!value) return std::unexpected(value.error());
  auto number = parse_f32(*value);
  if (!number) return std::unexpected(fmt::format("invalid number in field `{}`", name));
  return *number;
}

std::expected<std::optional<pugi::xml_node>, std::string> RecordReader::optional_record(
    std::string_view name) const {
  auto node = field(name);
  if (!node) return std::unexpected(node.error());
  // field() has already turned a nil element into nothing, so only an empty element without a nil
  // mark fails here.
  if (*node && (*node)->first_child().empty()) {
    return std::unexpected(fmt::format("empty record in field `{}`", name));
  }
  return *node;
}

std::expected<pugi::xml_node, std::string> RecordReader::record(std::string_view name) const {
  return present(optional_record(name), name);
}

std::expected<std::vector<pugi::xml_node>, std::string> RecordReader::list(
    std::string_view name) const {
  std::vector<pugi::xml_node> out;
  // Set once another element follows the first match. In i, i, y, i the y sets it and the last i
  // fails; elements before the first match don't matter. Comments and text never split a list,
  // because child_elements() leaves them out.
  bool run_ended = false;
  for (auto child : child_elements(element_)) {
    if (element_name(child) == name) {
      if (run_ended)
        return std::unexpected(fmt::format("list `{}` is split by another element", name));
      out.push_back(child);
    } else if (!out.empty()) {
      run_ended = true;
    }
  }
  // No match gives an empty list, not an error.
  return out;
}

}  // namespace tavio::genie
