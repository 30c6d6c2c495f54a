#pragma once
// GdtRecord: one parsed GDT file. Every line is kept under its field id in file order; the
// four header fields are also held in their own members (the last occurrence wins).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::gdt {

struct GdtRecord {
  std::string record_type;  // last 8000
  std::string sender;       // last 8316
  std::string receiver;     // last 8315
  std::string version;      // last 9218
  // Field id (four ASCII digits) → contents in file order; never an empty list.
  std::map<std::string, std::vector<std::string>, std::less<>> fields;
  // Every line's field id in file order, to find what belongs to a repeated group.
  std::vector<std::string> order;

  void add_field(std::string_view field_id, std::string content);
  // First content of the id; an empty content is present, not absent.
  std::optional<std::string_view> get_field(std::string_view field_id) const;
  // Every content of the id in file order (empty when the id is not in the record).
  const std::vector<std::string>& field_values(std::string_view field_id) const;
  std::size_t field_count() const { return fields.size(); }
};

}  // namespace tavio::gdt
