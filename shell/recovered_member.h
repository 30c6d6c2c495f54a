#pragma once
// What a JSON object text that could not be read as a whole still says about one of its
// top-level members: enough to answer the call a broken message names, never a guess.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavio::shell {

// The scalar value of the top-level member `key` of the object `text`, read with a lenient
// reader that takes repeated keys and stops at the first syntax error. None unless every
// occurrence of `key` holds a scalar that was read completely (something followed it before
// any error, so a number cut short does not count) and all occurrences agree.
std::optional<nlohmann::json> recover_top_level_member(std::string_view text, std::string_view key);

}  // namespace tavio::shell
