#pragma once
// Shared rules of the GDT records' JSON readers: keys match exactly, unknown keys are
// skipped, nothing is converted between JSON types, null counts as a missing optional value.
// Errors are plain texts naming the fault and the key.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::gdt::json_reading {

using Error = std::string;

std::expected<void, Error> require_object(const nlohmann::json& value, std::string_view what);

std::expected<std::string, Error> required_string(const nlohmann::json& object, std::string_view key);
std::expected<std::optional<std::string>, Error> optional_string(const nlohmann::json& object,
                                                                 std::string_view key);

// A value read in place of a key (array form): a string, or for optional ones also null.
std::expected<std::string, Error> string_value(const nlohmann::json& value, std::string_view key);
std::expected<std::optional<std::string>, Error> optional_string_value(const nlohmann::json& value,
                                                                       std::string_view key);

// Writes the key only when the value is present.
void put_optional(nlohmann::ordered_json& out, std::string_view key,
                  const std::optional<std::string>& value);

}  // namespace tavio::gdt::json_reading
