#pragma once
// The "window" command group: window operations for pages. The target is the calling window,
// or the one named by {"label": ...}; values come as {"value": ...}.

#include <expected>
#include <nlohmann/json.hpp>

namespace tavio::shell {

class AppCore;
struct Call;

std::expected<nlohmann::json, nlohmann::json> window_command(AppCore& core, const Call& call);

}  // namespace tavio::shell
