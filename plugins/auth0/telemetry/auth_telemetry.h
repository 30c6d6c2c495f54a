#pragma once
// Sign-in milestones and failures as telemetry records: one info-level log record on the
// plugin's root target with the fields "event" (e.g. "auth.browser_launched") and "payload"
// (compact JSON, members in a fixed order, absent values as null). Nothing leaves the log.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "plugins/auth0/browser/browser_kind.h"

namespace tavio::auth0 {

// The root target of the plugin's log lines; telemetry records carry it unchanged.
inline constexpr const char* kAuth0LogTarget = "auth0";

// Writes the record, or the warning "Failed to serialize telemetry payload" when the payload
// cannot be written as JSON (text that is not UTF-8).
void emit_auth_telemetry(std::string_view event, const nlohmann::ordered_json& payload);

void track_browser_launched(std::string_view attempt_id, const DetectedBrowser& browser);
void track_browser_blocked(std::string_view attempt_id, const DetectedBrowser& browser, std::string_view error);
void track_auth_error(std::string_view code, std::optional<std::string_view> correlation_id,
                      std::optional<std::string_view> detail);
void track_callback_received(std::optional<std::string_view> attempt_id, std::optional<std::uint64_t> latency_ms);
void track_callback_rejected(std::optional<std::string_view> attempt_id, std::optional<std::uint64_t> latency_ms,
                             std::string_view reason);
void track_logout_on_exit(std::string_view status, std::optional<std::string_view> reason);
void track_crash_recovery(bool cleared);

}  // namespace tavio::auth0
