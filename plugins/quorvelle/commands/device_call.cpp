#include "plugins/quorvelle/commands/device_call.h"

#include <fmt/format.h>

namespace tavio::quorvelle {

std::expected<std::shared_ptr<DeviceManagerHandle>, nlohmann::json> DeviceCall::manager() const {
  if (!parts_.manager) {
    return std::unexpected(nlohmann::json(
        fmt::format("state not managed for field `manager` on command `{}`", parts_.command)));
  }
  return parts_.manager;
}

const nlohmann::json* DeviceCall::find_args() const {
  if (!parts_.payload.is_object()) return nullptr;
  auto found = parts_.payload.find("args");
  if (found == parts_.payload.end() || found->is_null()) return nullptr;
  return &*found;
}

// The shell's own texts, so that a page sees one form of argument error from every plugin.
nlohmann::json DeviceCall::missing_args() const {
  return invalid_args(fmt::format("command {} missing required key args", parts_.command));
}

nlohmann::json DeviceCall::invalid_args(std::string_view detail) const {
  return fmt::format("invalid args `args` for command `{}`: {}", parts_.command, detail);
}

}  // namespace tavio::quorvelle
