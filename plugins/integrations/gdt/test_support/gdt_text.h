#pragma once
// Test helper: GDT record text from (field, content) pairs, each line with its length prefix.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavio::gdt::testing {

inline std::string gdt_text(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [id, content] : fields)
    out += fmt::format("{:03}{}{}\r\n", 3 + 4 + content.size() + 2, id, content);
  return out;
}

// A patient record (6301) with the three required fields.
inline std::string patient_record(std::string_view id, std::string_view last, std::string_view first) {
  return gdt_text({{"8000", "6301"}, {"3000", id}, {"3101", last}, {"3102", first}});
}

}  // namespace tavio::gdt::testing
