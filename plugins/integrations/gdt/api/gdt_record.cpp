/*
 * Keeps a record's contents in two forms that add_field updates together: values grouped by field
 * id, and ids in order of arrival, where a repeated id appears once per value.
 */
#include "plugins/integrations/gdt/api/gdt_record.h"

namespace tavio::gdt {

void GdtRecord::add_field(std::string_view field_id, std::string content) {
  auto it = fields.find(field_id);
  if (it == fields.end()) it = fields.emplace(std::string(field_id), std::vector<std::string>{}).first;
  it->second.push_back(std::move(content));
  order.emplace_back(field_id);
}

std::optional<std::string_view> GdtRecord::get_field(std::string_view field_id) const {
  auto it = fields.find(field_id);
  if (it == fields.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

const std::vector<std::string>& GdtRecord::field_values(std::string_view field_id) const {
  // Static, so the returned reference stays valid when the id is absent.
  static const std::vector<std::string> kNone;
  auto it = fields.find(field_id);
  return it == fields.end() ? kNone : it->second;
}

}  // namespace tavio::gdt
