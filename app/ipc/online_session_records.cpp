#include "app/ipc/online_session_records.h"

namespace tavio::app {

namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const OnlineSessionStatus& status) {
  nlohmann::ordered_json out;
  out["sessionId"] = or_null(status.session_id);
  out["recordingId"] = or_null(status.recording_id);
  out["isActive"] = status.is_active;
  out["isStopping"] = status.is_stopping;
  out["bytesUploaded"] = status.bytes_uploaded;
  out["chunksUploaded"] = status.chunks_uploaded;
  out["lastError"] = or_null(status.last_error);
  return out;
}

nlohmann::ordered_json to_json(const OnlineSessionSummary& summary) {
  nlohmann::ordered_json out;
  out["totalBytes"] = summary.total_bytes;
  out["totalChunks"] = summary.total_chunks;
  out["durationMs"] = summary.duration_ms;
  return out;
}

}  // namespace tavio::app

namespace tavio::json {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<app::StartSessionParams, std::string> read_record(const Json& value) {
  using R = app::StartSessionParams;
  static constexpr RecordShape kShape{"StartSessionParams", "struct StartSessionParams with 5 elements"};
  static constexpr std::array<FieldSpec<R>, 5> kFields{{
      {"sessionId", Presence::required, &read_member<&R::session_id, read_string>},
      {"recordingId", Presence::required, &read_member<&R::recording_id, read_string>},
      {"baseUrl", Presence::required, &read_member<&R::base_url, read_string>},
      {"token", Presence::required, &read_member<&R::token, read_header_text>},
      {"userId", Presence::optional, &read_member<&R::user_id, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::RefreshTokenParams, std::string> read_record(const Json& value) {
  using R = app::RefreshTokenParams;
  static constexpr RecordShape kShape{"RefreshTokenParams", "struct RefreshTokenParams with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"token", Presence::required, &read_member<&R::token, read_header_text>},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::json
