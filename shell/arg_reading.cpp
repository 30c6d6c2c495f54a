/*
 * Checks a JSON value's type before converting it, so a misfit comes back as error text and not as
 * an exception.
 */
#include "shell/arg_reading.h"

namespace tavio::shell::arg_reading {

std::expected<std::string, std::string> text(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// width serves only the error text; the range is not checked here.
std::expected<double, std::string> number(const nlohmann::json& value, std::string_view width) {
  if (!value.is_number()) return std::unexpected(json::invalid_type(value, width));
  return value.get<double>();
}

std::expected<std::vector<std::string>, std::string> text_list(const nlohmann::json& value) {
  std::vector<std::string> out;
  // The reader returns an error or nothing, so an empty result means success.
  if (auto error = json::read_string_list(value, out)) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace tavio::shell::arg_reading
