#pragma once
// The JSON forms of ElementSelector and FindOptions: an object with their camel-case keys or
// an array of the fields in order (at most five and three values). null counts as absent,
// except for "matchMode"; unknown keys are ignored. Refusals carry the reader's texts.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>

#include "plugins/rpa/types/selector.h"

namespace tavio::rpa {

std::expected<ElementSelector, std::string> decode_selector(const nlohmann::json& value);
// null: none (all defaults).
std::expected<std::optional<FindOptions>, std::string> decode_find_options(
    const nlohmann::json& value);

}  // namespace tavio::rpa
