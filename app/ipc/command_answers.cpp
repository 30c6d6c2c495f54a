#include "app/ipc/command_answers.h"

#include <fmt/format.h>

namespace tavio::app::detail {

namespace {

template <typename Json>
std::optional<std::string> serialisation_failure(const Json& value) {
  try {
    (void)value.dump();
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

void reject(const shell::Call& call, nlohmann::json value) { call.reject(std::move(value)); }

void resolve_checked(const shell::Call& call, const nlohmann::json& value) {
  if (auto failure = serialisation_failure(value)) {
    call.reject(*failure);
    return;
  }
  call.resolve(value);
}

void resolve_checked(const shell::Call& call, const nlohmann::ordered_json& value) {
  if (auto failure = serialisation_failure(value)) {
    call.reject(*failure);
    return;
  }
  call.resolve_ordered(value);
}

std::string unavailable(std::string_view component) {
  return fmt::format("{} is not available in this build", component);
}

}  // namespace tavio::app::detail
