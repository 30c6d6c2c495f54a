/*
 * Turns sign-in events into log records. Each track function builds an ordered payload, directly
 * or through callback_payload, and hands it with a fixed event name to emit_auth_telemetry, which
 * serializes and logs it. Members appear in the order they are assigned, so moving an assignment
 * changes the written text. No state is kept between calls.
 */
#include "plugins/auth0/telemetry/auth_telemetry.h"

#include <string>

#include "base/log.h"

namespace tavio::auth0 {

namespace {

using nlohmann::ordered_json;

// Keeps the member in the payload when the value is absent, as null, so a record has the same
// members either way. Both branches name ordered_json because the conditional needs one common
// type.
template <typename T>
ordered_json nullable_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Shared by the received and rejected events, which therefore have the same four members and
// differ in status and reason.
ordered_json callback_payload(std::optional<std::string_view> attempt_id, std::optional<std::uint64_t> latency_ms,
                              std::string_view status, std::optional<std::string_view> reason) {
  ordered_json payload;
  payload["attempt_id"] = nullable_json(attempt_id);
  payload["latency_ms"] = nullable_json(latency_ms);
  payload["status"] = status;
  payload["reason"] = nullable_json(reason);
  return payload;
}

}  // namespace

void emit_auth_telemetry(std::string_view event, const ordered_json& payload) {
  std::string text;
  text.reserve(128);
  // dump() throws on a string that is not valid UTF-8. Catching it here turns a bad payload into a
  // warning, so the sign-in code calling a track function does not see that exception.
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    TAVIO_LOG_FIELDS(log::Level::warn, kAuth0LogTarget,
                     ({{"event", std::string(event)},
                       {"message", "Failed to serialize telemetry payload"},
                       {"error", e.what()}}),
                     "");
    return;
  }
  // The parentheses around the braced list keep its commas from splitting it into several macro
  // arguments.
  TAVIO_LOG_FIELDS(log::Level::info, kAuth0LogTarget, ({{"event", std::string(event)}, {"payload", std::move(text)}}),
                   "");
}

void track_browser_launched(std::string_view attempt_id, const DetectedBrowser& browser) {
  ordered_json payload;
  payload["attempt_id"] = attempt_id;
  payload["browser"] = serialized_name(browser.kind);
  payload["identifier"] = nullable_json(browser.identifier);
  payload["detection_source"] = browser.detection_source;
  emit_auth_telemetry("auth.browser_launched", payload);
}

// Carries the launch error where the launched event has the detection source.
void track_browser_blocked(std::string_view attempt_id, const DetectedBrowser& browser, std::string_view error) {
  ordered_json payload;
  payload["attempt_id"] = attempt_id;
  payload["browser"] = serialized_name(browser.kind);
  payload["identifier"] = nullable_json(browser.identifier);
  payload["error"] = error;
  emit_auth_telemetry("auth.browser_blocked", payload);
}

void track_auth_error(std::string_view code, std::optional<std::string_view> correlation_id,
                      std::optional<std::string_view> detail) {
  ordered_json payload;
  payload["code"] = code;
  payload["correlation_id"] = nullable_json(correlation_id);
  payload["detail"] = nullable_json(detail);
  emit_auth_telemetry("auth.error", payload);
}

void track_callback_received(std::optional<std::string_view> attempt_id, std::optional<std::uint64_t> latency_ms) {
  emit_auth_telemetry("auth.callback_received", callback_payload(attempt_id, latency_ms, "received", std::nullopt));
}

// The reason is required here, while the attempt and latency may be absent, as when a callback
// matches no pending attempt.
void track_callback_rejected(std::optional<std::string_view> attempt_id, std::optional<std::uint64_t> latency_ms,
                             std::string_view reason) {
  emit_auth_telemetry("auth.callback_rejected", callback_payload(attempt_id, latency_ms, "rejected", reason));
}

void track_logout_on_exit(std::string_view status, std::optional<std::string_view> reason) {
  ordered_json payload;
  payload["status"] = status;
  payload["reason"] = nullable_json(reason);
  emit_auth_telemetry("auth.logout_on_exit", payload);
}

void track_crash_recovery(bool cleared) {
  ordered_json payload;
  payload["cleared"] = cleared;
  emit_auth_telemetry("auth.crash_recovery", payload);
}

}  // namespace tavio::auth0
