#pragma once
// One IPC call as a command handler sees it. Handlers take the Call (it is move-only, with its
// resolver) and answer it exactly once, now or later, from any thread.
//
// Reading arguments: a payload is a JSON object keyed by camelCase argument names; optional
// arguments may be missing or null; extra keys are ignored.
//   auto path = call.arg<std::string>("path");                 // expected<string, json>
//   auto device = call.optional_arg<std::string>("deviceName"); // expected<optional<string>, json>
//   if (!path) return call.reject(path.error());
// The error is the JSON text the page gets:
//   "invalid args `path` for command `read_file`: command read_file missing required key path"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/arg_reading.h"
#include "shell/ipc_message.h"
#include "shell/resolver.h"

namespace tavio::shell {

struct Call {
  std::string command;                // the command name, without "plugin:NAME|"
  std::optional<std::string> plugin;  // NAME of "plugin:NAME|command"
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  std::string origin_url;
  AppHandle app;
  Resolver resolver;

  // "plugin:NAME|command" or the bare command name.
  std::string key() const;

  bool resolve(nlohmann::json value) const { return resolver.resolve(std::move(value)); }
  bool resolve_ordered(const nlohmann::ordered_json& value) const {
    return resolver.resolve_ordered(value);
  }
  bool resolve_bytes(Bytes bytes) const { return resolver.resolve_bytes(std::move(bytes)); }
  bool resolve_body(InvokeBody body) const { return resolver.resolve_body(std::move(body)); }
  bool reject(nlohmann::json value) const { return resolver.reject(std::move(value)); }
  bool reject_ordered(const nlohmann::ordered_json& value) const {
    return resolver.reject_ordered(value);
  }
  // Answers with `result`: resolve with the value or reject with the error.
  bool answer(std::expected<nlohmann::json, nlohmann::json> result) const;

  template <typename T>
  std::expected<T, nlohmann::json> arg(std::string_view key) const {
    auto value = lookup(key, /*required=*/true);
    if (!value) return std::unexpected(std::move(value.error()));
    return convert<T>(key, **value);
  }

  template <typename T>
  std::expected<std::optional<T>, nlohmann::json> optional_arg(std::string_view key) const {
    auto value = lookup(key, /*required=*/false);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value || (*value)->is_null()) return std::optional<T>();
    auto converted = convert<T>(key, **value);
    if (!converted) return std::unexpected(std::move(converted.error()));
    return std::optional<T>(std::move(*converted));
  }

  // "invalid args `KEY` for command `CMD`: DETAIL" as a JSON string.
  nlohmann::json invalid_args(std::string_view key, std::string_view detail) const;

 private:
  // The value under `key`, none when missing and not required.
  std::expected<const nlohmann::json*, nlohmann::json> lookup(std::string_view key,
                                                              bool required) const;
  template <typename T>
  std::expected<T, nlohmann::json> convert(std::string_view key,
                                           const nlohmann::json& value) const {
    auto read = read_arg<T>(value);
    if (!read) return std::unexpected(invalid_args(key, read.error()));
    return std::move(*read);
  }
};

}  // namespace tavio::shell
