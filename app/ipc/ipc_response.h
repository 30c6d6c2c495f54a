#pragma once
// The answer envelope of the application's recording, audio-file, online-session and system
// commands. Such a command always resolves, with
//   {"error":null,"result":{"data":<value>}}               on success ("data" null: no value)
//   {"error":{"message":"…","error_code":"…"},"result":null} on failure ("error_code" left out
//                                                            when the failure has none)
// The error object is also the payload of the "ERROR" event.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ipc/chained_error.h"
#include "app/ipc/online_session_error.h"

namespace tavio::app {

struct IpcError {
  std::string message;
  std::optional<std::string> error_code;
  friend bool operator==(const IpcError&, const IpcError&) = default;
};

// The success value of a command that only reports success.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <typename T = Unit>
struct IpcResponse {
  std::expected<T, IpcError> outcome;

  static IpcResponse success(T value = T{}) { return IpcResponse{std::move(value)}; }
  static IpcResponse failure(IpcError error) {
    return IpcResponse{std::unexpected(std::move(error))};
  }
};

// The code of the capture-pipeline error at this variant position (0 to 18), if any.
std::optional<std::string_view> recorder_error_code(std::size_t variant);

// The error object of a chained error: its report, and the recorder code when it is (or wraps
// under context) a capture-pipeline error.
IpcError recorder_ipc_error(const ChainedError& error);
// The error object of an online-session error: Variant("text") and the variant's code.
IpcError online_session_ipc_error(const OnlineSessionError& error);

template <typename T>
IpcResponse<T> ipc_response_from_recorder_result(std::expected<T, ChainedError> result) {
  if (result) return IpcResponse<T>::success(std::move(*result));
  return IpcResponse<T>::failure(recorder_ipc_error(result.error()));
}
inline IpcResponse<Unit> ipc_response_from_recorder_result(std::expected<void, ChainedError> result) {
  if (result) return IpcResponse<Unit>::success();
  return IpcResponse<Unit>::failure(recorder_ipc_error(result.error()));
}

template <typename T>
IpcResponse<T> ipc_response_from_online_session_result(std::expected<T, OnlineSessionError> result) {
  if (result) return IpcResponse<T>::success(std::move(*result));
  return IpcResponse<T>::failure(online_session_ipc_error(result.error()));
}
inline IpcResponse<Unit> ipc_response_from_online_session_result(
    std::expected<void, OnlineSessionError> result) {
  if (result) return IpcResponse<Unit>::success();
  return IpcResponse<Unit>::failure(online_session_ipc_error(result.error()));
}

// {"message": …[, "error_code": …]}
nlohmann::ordered_json to_json(const IpcError& error);

namespace envelope_detail {

inline nlohmann::ordered_json data(const Unit&) { return nullptr; }
inline nlohmann::ordered_json data(const std::string& text) { return text; }
inline nlohmann::ordered_json data(bool value) { return value; }
inline nlohmann::ordered_json data(std::uint64_t value) { return value; }

template <typename T>
nlohmann::ordered_json data(const T& value)
  requires requires { to_json(value); }
{
  return to_json(value);
}

template <typename T>
nlohmann::ordered_json data(const std::optional<T>& value) {
  if (!value) return nullptr;
  return data(*value);
}

template <typename T>
nlohmann::ordered_json data(const std::vector<T>& values) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& value : values) out.push_back(data(value));
  return out;
}

nlohmann::ordered_json success(nlohmann::ordered_json data);
nlohmann::ordered_json failure(const IpcError& error);

}  // namespace envelope_detail

template <typename T>
nlohmann::ordered_json to_json(const IpcResponse<T>& response) {
  if (response.outcome) return envelope_detail::success(envelope_detail::data(*response.outcome));
  return envelope_detail::failure(response.outcome.error());
}

// Compact JSON text (no blanks, keys in the order above), or the serialiser's message when a
// value cannot be written (a text that is not UTF-8).
std::expected<std::string, std::string> json_text(const nlohmann::ordered_json& value);

}  // namespace tavio::app
