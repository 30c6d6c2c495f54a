#pragma once
// The JSON bodies the engine's session calls send and the answers they read.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::app::engine {

// {"timezone": …}, or {} without a time zone.
nlohmann::ordered_json session_create_body(const std::optional<std::string>& timezone);

// "created_time_local", "transcribe_mode", "duration": each left out when absent.
struct SessionPatch {
  std::optional<std::string> created_time_local{};
  std::optional<std::uint64_t> duration{};  // whole seconds
  bool transcribe = false;                  // adds "transcribe_mode": "TRANSCRIBE"
};
nlohmann::ordered_json session_patch_body(const SessionPatch& patch);

// The note request: "template_id" only when known; voice style and brain fall back to
// "GOLDILOCKS" and "LEFT".
struct NoteTriggerBody {
  std::optional<std::string> template_id{};
  std::optional<std::string> voice_style{};
  std::optional<std::string> brain{};
};
nlohmann::ordered_json note_trigger_body(const NoteTriggerBody& note);
inline constexpr std::string_view kDefaultVoiceStyle = "GOLDILOCKS";
inline constexpr std::string_view kDefaultBrain = "LEFT";

struct HardwareAudioTranscriptionResponse {
  bool is_success = false;
  std::string recording_id;
  std::string message;  // empty when the answer has none
};

struct UserSessionSettingsBody {
  std::optional<std::string> default_template_id;
  std::optional<std::string> default_voice_style;
  std::optional<std::string> brain;
};

struct UserResponse {
  std::optional<UserSessionSettingsBody> session_settings;
};

struct TemplateSummary {
  std::string id;
  std::string name;
};

struct GetTemplatesResponse {
  std::vector<TemplateSummary> templates;
};

// Every decoder reads exactly one JSON value (white space around it only), refuses duplicate
// keys and nesting deeper than 128, skips unknown keys, and accepts the array form with the
// fields in table order. The failure is the decoder's text (the caller turns it into a
// ParseError).
std::expected<std::string, std::string> decode_session_create_response(std::string_view body);
std::expected<HardwareAudioTranscriptionResponse, std::string>
decode_hardware_audio_transcription_response(std::string_view body);
// The recording id of a segment-transcription start.
std::expected<std::string, std::string> decode_start_segment_transcription_response(
    std::string_view body);
std::expected<UserResponse, std::string> decode_user_response(std::string_view body);
std::expected<GetTemplatesResponse, std::string> decode_templates_response(std::string_view body);

}  // namespace tavio::app::engine
