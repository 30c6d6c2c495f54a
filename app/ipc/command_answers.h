#pragma once
// How command bodies answer their call: plain values and envelopes are checked by writing them
// as JSON first, and a value that cannot be written rejects the call with the writer's message.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/ipc/ipc_response.h"
#include "shell/call.h"

namespace tavio::app::detail {

void reject(const shell::Call& call, nlohmann::json value);
void resolve_checked(const shell::Call& call, const nlohmann::json& value);
void resolve_checked(const shell::Call& call, const nlohmann::ordered_json& value);

template <typename T>
void answer_envelope(const shell::Call& call, const IpcResponse<T>& response) {
  resolve_checked(call, to_json(response));
}

// Awaits what a subsystem answers and passes it on: null for a bare success, the value (checked
// as above) for one that carries a value; the subsystem's error as the rejection.
boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call, boost::asio::awaitable<std::expected<void, nlohmann::json>> pending);
boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call, boost::asio::awaitable<std::expected<void, std::string>> pending);
boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call,
    boost::asio::awaitable<std::expected<nlohmann::json, nlohmann::json>> pending);
boost::asio::awaitable<void> answer_outcome(
    const shell::Call& call, boost::asio::awaitable<std::expected<nlohmann::json, std::string>> pending);

// "<component> is not available in this build": the answer of a command whose subsystem the
// program does not have.
std::string unavailable(std::string_view component);

template <typename T>
IpcResponse<T> unavailable_envelope(std::string_view component) {
  return IpcResponse<T>::failure(IpcError{unavailable(component), std::nullopt});
}

}  // namespace tavio::app::detail
