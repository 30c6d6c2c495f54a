#include "app/ipc/command_answers.h"

#include <fmt/format.h>

#include <type_traits>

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

template <typename T, typename E>
boost::asio::awaitable<void> pass_on(const shell::Call& call,
                                     boost::asio::awaitable<std::expected<T, E>> pending) {
  auto outcome = co_await std::move(pending);
  if (!outcome) co_return reject(call, std::move(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    call.resolve(nullptr);
  } else {
    resolve_checked(call, *outcome);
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

boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call, boost::asio::awaitable<std::expected<void, nlohmann::json>> pending) {
  return pass_on(call, std::move(pending));
}

boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call, boost::asio::awaitable<std::expected<void, std::string>> pending) {
  return pass_on(call, std::move(pending));
}

boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call,
    boost::asio::awaitable<std::expected<nlohmann::json, nlohmann::json>> pending) {
  return pass_on(call, std::move(pending));
}

boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call, boost::asio::awaitable<std::expected<nlohmann::json, std::string>> pending) {
  return pass_on(call, std::move(pending));
}

std::string unavailable(std::string_view component) {
  return fmt::format("{} is not available in this build", component);
}

}  // namespace tavio::app::detail
