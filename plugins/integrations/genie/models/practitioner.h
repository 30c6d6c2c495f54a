#pragma once
// A practitioner of the practice as Genie lists it, and its UI form.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::genie {

struct Practitioner {
  std::int32_t id = 0;
  std::string first_name;
  std::string last_name;
  bool operator==(const Practitioner&) const = default;
};

// {"id": number, "firstName": string, "lastName": string}, in that order.
nlohmann::ordered_json to_json(const Practitioner& practitioner);

// The practitioner document: every child element of its root, whatever its name, is one
// practitioner with the children `id`, `firstname` and `surname`. The error text is the
// reader's (field names only).
std::expected<std::vector<Practitioner>, std::string> read_practitioner_document(
    std::string_view xml);

}  // namespace tavio::genie
