#include "app/ipc/command_args.h"

#include <fmt/format.h>

namespace tavio::app {

std::expected<const nlohmann::json*, CommandArgs::Rejection> CommandArgs::lookup(std::string_view key,
                                                                                 bool required) const {
  if (!call_.body.is_json()) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         call_.command, key)));
  }
  const auto& payload = call_.body.json();
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end()) return &*it;
  }
  if (!required) return nullptr;
  return std::unexpected(
      invalid(key, fmt::format("command {} missing required key {}", call_.command, key)));
}

std::expected<std::string, CommandArgs::Rejection> CommandArgs::text(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return std::unexpected(std::move(value.error()));
  json::FieldError (*read)(const nlohmann::json&, std::string&) = json::read_string;
  return convert(key, **value, read);
}

std::expected<std::string, CommandArgs::Rejection> CommandArgs::header_text(
    std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return std::unexpected(std::move(value.error()));
  json::FieldError (*read)(const nlohmann::json&, std::string&) = json::read_header_text;
  return convert(key, **value, read);
}

std::expected<std::optional<std::string>, CommandArgs::Rejection> CommandArgs::optional_text(
    std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
  json::FieldError (*read)(const nlohmann::json&, std::string&) = json::read_string;
  auto text = convert(key, **value, read);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<bool, CommandArgs::Rejection> CommandArgs::boolean(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return std::unexpected(std::move(value.error()));
  return convert(key, **value, json::read_bool);
}

std::expected<std::optional<bool>, CommandArgs::Rejection> CommandArgs::optional_boolean(
    std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr || (*value)->is_null()) return std::optional<bool>();
  auto flag = convert(key, **value, json::read_bool);
  if (!flag) return std::unexpected(std::move(flag.error()));
  return std::optional<bool>(*flag);
}

std::expected<std::vector<std::string>, CommandArgs::Rejection> CommandArgs::text_list(
    std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return std::unexpected(std::move(value.error()));
  json::FieldError (*read)(const nlohmann::json&, std::vector<std::string>&) =
      json::read_string_list;
  return convert(key, **value, read);
}

std::expected<void, CommandArgs::Rejection> CommandArgs::state(ManagedStateKey key) const {
  if (states_.is_managed(call_.app, key)) return {};
  auto name = managed_state_name(key);
  return std::unexpected(
      invalid(name, fmt::format("state {} is not managed by the application", name)));
}

std::expected<void, CommandArgs::Rejection> CommandArgs::states(
    std::initializer_list<ManagedStateKey> keys) const {
  for (ManagedStateKey key : keys) {
    if (auto checked = state(key); !checked) return checked;
  }
  return {};
}

}  // namespace tavio::app
