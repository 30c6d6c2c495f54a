#pragma once
// The lines of one repeated group of a record: a leading field (a laboratory test, a
// medication, a vital sign) and its companion fields. Senders lay a group out in one of two
// ways, and the companions are read accordingly:
// - in blocks: each leading line followed by its own companions before the next leading line;
//   a companion is read from its own block, and a block without it has none;
// - in columns: all leading lines, then each companion's values in the same order; the i-th
//   companion value belongs to the i-th leading value.
// A group counts as columns when every companion line stands after the last leading line, and
// as blocks otherwise (a companion line before the first leading line then belongs to none).

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/gdt/api/gdt_record.h"

namespace tavio::gdt {

class FieldGroup {
 public:
  // `record` must outlive the group.
  FieldGroup(const GdtRecord& record, std::string_view leading,
             std::initializer_list<std::string_view> companions);

  const GdtRecord& record() const { return record_; }
  const std::vector<std::string>& leading_values() const { return record_.field_values(leading_); }
  bool in_blocks() const { return !blocks_.empty(); }
  // The companion's value for the i-th leading value; absent when there is none or it is empty.
  std::optional<std::string> value(std::string_view companion, std::size_t i) const;

 private:
  const GdtRecord& record_;
  std::string_view leading_;
  // Per block, the position among its values of each companion's first line in that block;
  // empty for a group laid out in columns.
  std::vector<std::map<std::string_view, std::size_t>> blocks_;
};

}  // namespace tavio::gdt
