#pragma once
// The strict reading layer over pugixml for Genie payloads and documents. Fields are child
// elements matched by exact name in any order; other children are skipped; a field given
// twice or a required field missing fails; xsi:nil="true"/"1" means no value. Texts are
// entity-decoded (only the five predefined entities and character references) and trimmed of
// XML white space. Error texts name fields and positions, never values: they reach logs and
// crash reports.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::genie {

class XmlDocument {
 public:
  // Fails on a syntax error or when the text holds no (or more than one) root element.
  static std::expected<XmlDocument, std::string> parse(std::string_view text);
  pugi::xml_node root() const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// The element children of `node`, in document order.
std::vector<pugi::xml_node> child_elements(pugi::xml_node node);

// The element's text: character data and CDATA joined, entities decoded, XML white space
// trimmed. An element child inside fails.
std::expected<std::string, std::string> element_text(pugi::xml_node element);

// Decodes the five predefined entities and character references; any other entity fails.
std::expected<std::string, std::string> decode_xml_entities(std::string_view raw);

// True when the element carries the XML Schema instance attribute nil as "true" or "1".
bool is_nil(pugi::xml_node element);

// 32-bit signed decimal with an optional sign, XML white space around ignored.
std::optional<std::int32_t> parse_i32(std::string_view text);
// A decimal number read as a 32-bit float, XML white space around ignored.
std::optional<float> parse_f32(std::string_view text);

// Reads the fields of one record element.
class RecordReader {
 public:
  explicit RecordReader(pugi::xml_node element) : element_(element) {}

  std::expected<std::string, std::string> text(std::string_view name) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view name) const;
  std::expected<std::int32_t, std::string> i32(std::string_view name) const;
  std::expected<std::optional<std::int32_t>, std::string> optional_i32(std::string_view name) const;
  std::expected<float, std::string> f32(std::string_view name) const;
  // A nested record: empty elements fail.
  std::expected<pugi::xml_node, std::string> record(std::string_view name) const;
  std::expected<std::optional<pugi::xml_node>, std::string> optional_record(
      std::string_view name) const;
  // The single child of that name as it stands (an empty element included); nothing when
  // absent or nil.
  std::expected<std::optional<pugi::xml_node>, std::string> optional_element(
      std::string_view name) const {
    return field(name);
  }
  // Every child of this name; they must stand together, without another element between.
  std::expected<std::vector<pugi::xml_node>, std::string> list(std::string_view name) const;

 private:
  // The single child of that name, nothing when absent or nil.
  std::expected<std::optional<pugi::xml_node>, std::string> field(std::string_view name) const;

  pugi::xml_node element_;
};

// The records of an output document: the root's children of this name (standing together),
// each read by `read`. The first failure is the result.
template <typename Record>
std::expected<std::vector<Record>, std::string> read_root_records(
    std::string_view xml, std::string_view name,
    std::expected<Record, std::string> (*read)(pugi::xml_node)) {
  auto doc = XmlDocument::parse(xml);
  if (!doc) return std::unexpected(doc.error());
  auto elements = RecordReader(doc->root()).list(name);
  if (!elements) return std::unexpected(elements.error());
  std::vector<Record> out;
  for (auto element : *elements) {
    auto record = read(element);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace tavio::genie
