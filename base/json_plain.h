#pragma once
// An ordered document as the plain JSON value the shell's events carry. Texts that come from
// outside (a recorder's names, a callback link's parameters) may hold bytes that are not UTF-8:
// each such byte becomes U+FFFD, as in the shell's own messages, instead of failing the event.
// In a key it becomes U+FFFD and the byte's hex digits, so that no two members become one.

#include <nlohmann/json.hpp>

namespace tavio::json {

nlohmann::json plain_json(const nlohmann::ordered_json& value);

}  // namespace tavio::json
