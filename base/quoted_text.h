#pragma once
// A text in double quotes with double quotes, backslashes and control characters escaped by a
// backslash, as diagnostic forms of errors write their texts: Http("bad \"gateway\"").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio {

std::string quoted_text(std::string_view text);

// The texts quoted, separated by a comma and a blank, in square brackets: ["en", "de"].
std::string quoted_list(const std::vector<std::string>& items);

// Some("x") for a text, None without one.
std::string quoted_optional(const std::optional<std::string_view>& text);
std::string quoted_optional(const std::optional<std::string>& text);

}  // namespace tavio
