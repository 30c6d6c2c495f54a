#pragma once
// Decoding one command's arguments from its call, in the command's order. Each step either
// gives the value or the rejection the call gets:
//   "invalid args `params` for command `pause_recording`: invalid type: null, expected struct …"
//   "invalid args `params` for command `pause_recording`: command pause_recording missing required key params"
// Payload keys are matched exactly; a key that is missing or null is an absent optional
// argument; other keys are ignored.

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/command_context.h"
#include "app/ipc/managed_state_directory.h"
#include "base/record_reader.h"
#include "shell/call.h"

namespace tavio::app {

class CommandArgs {
 public:
  using Rejection = nlohmann::json;

  CommandArgs(const shell::Call& call, const ManagedStateDirectory& states)
      : call_(call), states_(states) {}

  std::expected<std::string, Rejection> text(std::string_view key) const;
  std::expected<std::optional<std::string>, Rejection> optional_text(std::string_view key) const;
  // A text that goes into an HTTP header: CR, LF and NUL are refused (read_header_text).
  std::expected<std::string, Rejection> header_text(std::string_view key) const;
  std::expected<bool, Rejection> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, Rejection> optional_boolean(std::string_view key) const;
  std::expected<std::vector<std::string>, Rejection> text_list(std::string_view key) const;

  template <typename R>
  std::expected<R, Rejection> record(std::string_view key) const {
    auto value = lookup(key, /*required=*/true);
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = json::read_record<R>(**value);
    if (!read) return std::unexpected(invalid(key, read.error()));
    return std::move(*read);
  }

  template <typename R>
  std::expected<std::optional<R>, Rejection> optional_record(std::string_view key) const {
    auto value = lookup(key, /*required=*/false);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value == nullptr || (*value)->is_null()) return std::optional<R>();
    auto read = json::read_record<R>(**value);
    if (!read) return std::unexpected(invalid(key, read.error()));
    return std::optional<R>(std::move(*read));
  }

  // A context argument: the managed state behind `key` must be registered.
  std::expected<void, Rejection> state(ManagedStateKey key) const;
  // The context arguments a command takes, checked in its order: the first missing one fails.
  std::expected<void, Rejection> states(std::initializer_list<ManagedStateKey> keys) const;

  // The application and the calling window.
  CommandContext context() const { return CommandContext{call_.app, call_.window_label}; }

 private:
  // The value under `key`; null when it is missing and not required.
  std::expected<const nlohmann::json*, Rejection> lookup(std::string_view key, bool required) const;
  Rejection invalid(std::string_view key, std::string_view detail) const {
    return call_.invalid_args(key, detail);
  }
  template <typename T>
  std::expected<T, Rejection> convert(std::string_view key, const nlohmann::json& value,
                                      json::FieldError (*read)(const nlohmann::json&, T&)) const {
    T out{};
    if (auto error = read(value, out)) return std::unexpected(invalid(key, *error));
    return out;
  }

  const shell::Call& call_;
  const ManagedStateDirectory& states_;
};

}  // namespace tavio::app
