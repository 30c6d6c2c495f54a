#pragma once
// JSON forms of geometry for pages: sizes {"width","height"}, positions {"x","y"}, monitors
// {"name","size","position","workArea":{"position","size"},"scaleFactor"}.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "shell/geometry.h"

namespace tavio::shell {

nlohmann::json to_json(PhysicalSize size);
nlohmann::json to_json(PhysicalPosition position);
nlohmann::json to_json(const Monitor& monitor);

// {"width","height"} with an optional "type": "Logical" (default) or "Physical".
std::expected<std::variant<LogicalSize, PhysicalSize>, std::string> size_from_json(
    const nlohmann::json& value);
std::expected<std::variant<LogicalPosition, PhysicalPosition>, std::string> position_from_json(
    const nlohmann::json& value);

}  // namespace tavio::shell
