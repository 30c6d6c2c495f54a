#pragma once
// The UI forms write every key: an absent optional value is null.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavio::genie {

nlohmann::ordered_json or_null(const std::optional<std::string>& value);
nlohmann::ordered_json or_null(const std::optional<std::int32_t>& value);

}  // namespace tavio::genie
