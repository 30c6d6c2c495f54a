/*
 * Tells blocks from columns once, in the constructor, by walking record.order, and stores for each
 * block where its companions' values sit. value() then turns an entry's index into a position in
 * the companion's value list.
 */
#include "plugins/integrations/gdt/api/field_group.h"

#include <algorithm>

namespace tavio::gdt {

FieldGroup::FieldGroup(const GdtRecord& record, std::string_view leading,
                       std::initializer_list<std::string_view> companions)
    : record_(record), leading_(leading) {
  const auto is_companion = [&](std::string_view id) {
    return std::ranges::find(companions, id) != companions.end();
  };
  const auto& order = record.order;
  // Just past the last leading line; begin() when there is none, so the group counts as columns.
  const auto after_last = std::find(order.rbegin(), order.rend(), leading).base();
  if (std::none_of(order.begin(), after_last, is_companion)) return;

  std::map<std::string_view, std::size_t> seen;  // lines of each id so far
  for (const std::string& id : order) {
    // Counted over the whole record, so it indexes field_values(id) directly.
    const std::size_t position = seen[id]++;
    if (id == leading) {
      blocks_.emplace_back();
    } else if (!blocks_.empty() && is_companion(id)) {
      // try_emplace keeps the first line when a block repeats a companion.
      blocks_.back().try_emplace(id, position);
    }
  }
}

std::optional<std::string> FieldGroup::value(std::string_view companion, std::size_t i) const {
  const auto& values = record_.field_values(companion);
  std::size_t position = i;
  if (in_blocks()) {
    if (i >= blocks_.size()) return std::nullopt;
    const auto it = blocks_[i].find(companion);
    if (it == blocks_[i].end()) return std::nullopt;
    position = it->second;
  }
  if (position >= values.size() || values[position].empty()) return std::nullopt;
  return values[position];
}

}  // namespace tavio::gdt
