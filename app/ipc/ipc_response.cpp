#include "app/ipc/ipc_response.h"

#include "app/audio/record/record_error.h"

namespace tavio::app {

std::optional<std::string_view> recorder_error_code(std::size_t variant) {
  if (variant >= audio::kRecorderCodes.size()) return std::nullopt;
  return audio::kRecorderCodes[variant];
}

IpcError recorder_ipc_error(const ChainedError& error) {
  IpcError out{error.report(), std::nullopt};
  if (auto variant = error.record_error_variant()) {
    if (auto code = recorder_error_code(*variant)) out.error_code = std::string(*code);
  }
  return out;
}

IpcError online_session_ipc_error(const OnlineSessionError& error) {
  return IpcError{error.diagnostic(), std::string(error.code())};
}

nlohmann::ordered_json to_json(const IpcError& error) {
  nlohmann::ordered_json out;
  out["message"] = error.message;
  if (error.error_code) out["error_code"] = *error.error_code;
  return out;
}

namespace envelope_detail {

nlohmann::ordered_json success(nlohmann::ordered_json data) {
  nlohmann::ordered_json out;
  out["error"] = nullptr;
  out["result"] = nlohmann::ordered_json::object();
  out["result"]["data"] = std::move(data);
  return out;
}

nlohmann::ordered_json failure(const IpcError& error) {
  nlohmann::ordered_json out;
  out["error"] = to_json(error);
  out["result"] = nullptr;
  return out;
}

}  // namespace envelope_detail

std::expected<std::string, std::string> json_text(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tavio::app
