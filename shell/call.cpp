#include "shell/call.h"

#include <fmt/format.h>

namespace tavio::shell {

std::string Call::key() const {
  if (plugin) return fmt::format("plugin:{}|{}", *plugin, command);
  return command;
}

bool Call::answer(std::expected<nlohmann::json, nlohmann::json> result) const {
  if (result) return resolve(std::move(*result));
  return reject(std::move(result.error()));
}

nlohmann::json Call::invalid_args(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::expected<const nlohmann::json*, nlohmann::json> Call::lookup(std::string_view key,
                                                                  bool required) const {
  if (!body.is_json()) {
    return std::unexpected(invalid_args(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  }
  const auto& object = body.json();
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) return &*it;
  }
  if (!required) return nullptr;
  return std::unexpected(
      invalid_args(key, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace tavio::shell
