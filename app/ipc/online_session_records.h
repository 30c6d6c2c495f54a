#pragma once
// Records of the online-session commands (camelCase keys): the start and token-refresh
// arguments, and the state and stop results.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/record_reader.h"

namespace tavio::app {

// quorvelle_session_start. Holds a bearer token: never log it.
struct StartSessionParams {
  std::string session_id;
  std::string recording_id;
  std::string base_url;
  std::string token;
  std::optional<std::string> user_id;
  friend bool operator==(const StartSessionParams&, const StartSessionParams&) = default;
};

// quorvelle_session_refresh_token. Holds a bearer token: never log it.
struct RefreshTokenParams {
  std::string token;
  friend bool operator==(const RefreshTokenParams&, const RefreshTokenParams&) = default;
};

// The online session's snapshot (quorvelle_session_get_state).
struct OnlineSessionStatus {
  std::optional<std::string> session_id;
  std::optional<std::string> recording_id;
  bool is_active = false;
  bool is_stopping = false;
  std::uint64_t bytes_uploaded = 0;
  std::uint64_t chunks_uploaded = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const OnlineSessionStatus&, const OnlineSessionStatus&) = default;
};

// The totals of a stopped session (quorvelle_session_stop).
struct OnlineSessionSummary {
  std::uint64_t total_bytes = 0;
  std::uint64_t total_chunks = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const OnlineSessionSummary&, const OnlineSessionSummary&) = default;
};

// Every key in order; missing values as null.
nlohmann::ordered_json to_json(const OnlineSessionStatus& status);
nlohmann::ordered_json to_json(const OnlineSessionSummary& summary);

}  // namespace tavio::app

namespace tavio::json {

template <>
std::expected<app::StartSessionParams, std::string> read_record(const nlohmann::json& value);
template <>
std::expected<app::RefreshTokenParams, std::string> read_record(const nlohmann::json& value);

}  // namespace tavio::json
