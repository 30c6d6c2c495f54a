/*
 * Builds the JSON bodies of the engine's requests and decodes the answers by table. Each answer
 * type has a shape, which names it in error texts, and a field table that says how each member is
 * read and whether it may be missing. decode parses the text strictly and then applies the two;
 * nested records go through readers that do the same with tables of their own. The builders use
 * ordered JSON, so members go out in the order they are written here. The only shared data is
 * constant, so the calls do not depend on each other.
 */
#include "app/session_creation_engine/api_bodies.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/record_reader.h"

namespace tavio::app::engine {

namespace {

using json::FieldError;
using json::FieldSpec;
using json::Presence;
using json::read_member;
using json::RecordShape;

// Syntax errors end the call before the table is looked at; a wrong type or a missing field is
// reported by the second step. Both come back as plain text. N follows from the table, so a new
// field needs no change here.
template <typename R, std::size_t N>
std::expected<R, std::string> decode(std::string_view body, const RecordShape& shape,
                                     const std::array<FieldSpec<R>, N>& fields) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(value.error().to_string());
  return json::read_record_fields(*value, shape, fields);
}

// Used only inside this file: the public decoder unwraps it and returns the bare id.
struct SessionCreateResponse {
  std::string session_id;
};

struct StartSegmentTranscriptionResponse {
  std::string recording_id;
};

// The second text is what an error says was expected. Its element count is written by hand, so
// keep it equal to the size of the field table.
constexpr RecordShape kSessionCreateShape{"SessionCreateResponse",
                                          "struct SessionCreateResponse with 1 element"};
constexpr std::array<FieldSpec<SessionCreateResponse>, 1> kSessionCreateFields{{
    {"session_id", Presence::required,
     &read_member<&SessionCreateResponse::session_id, json::read_string>},
}};

constexpr RecordShape kStartSegmentShape{"StartSegmentTranscriptionResponse",
                                         "struct StartSegmentTranscriptionResponse with 1 element"};
constexpr std::array<FieldSpec<StartSegmentTranscriptionResponse>, 1> kStartSegmentFields{{
    {"recording_id", Presence::required,
     &read_member<&StartSegmentTranscriptionResponse::recording_id, json::read_string>},
}};

constexpr RecordShape kHardwareShape{"HardwareAudioTranscriptionResponse",
                                     "struct HardwareAudioTranscriptionResponse with 3 elements"};
// The order of the rows is also the order of the array form: [true,"r2"] gives is_success and
// recording_id. "message" has to stay last, because only a field at the end can be left off an
// array.
constexpr std::array<FieldSpec<HardwareAudioTranscriptionResponse>, 3> kHardwareFields{{
    {"is_success", Presence::required,
     &read_member<&HardwareAudioTranscriptionResponse::is_success, json::read_bool>},
    {"recording_id", Presence::required,
     &read_member<&HardwareAudioTranscriptionResponse::recording_id, json::read_string>},
    // May be left out, never null.
    {"message", Presence::default_false,
     &read_member<&HardwareAudioTranscriptionResponse::message, json::read_string>},
}};

constexpr RecordShape kSettingsShape{"UserSessionSettingsBody",
                                     "struct UserSessionSettingsBody with 3 elements"};
// With optional_default a field that is missing or null leaves the member empty, so {"brain":null}
// reads like {}. A value of another type is still an error.
constexpr std::array<FieldSpec<UserSessionSettingsBody>, 3> kSettingsFields{{
    {"default_template_id", Presence::optional_default,
     &read_member<&UserSessionSettingsBody::default_template_id, json::read_string>},
    {"default_voice_style", Presence::optional_default,
     &read_member<&UserSessionSettingsBody::default_voice_style, json::read_string>},
    {"brain", Presence::optional_default,
     &read_member<&UserSessionSettingsBody::brain, json::read_string>},
}};

// An empty FieldError means success. The target is assigned only after the whole record was read,
// so a failure leaves it as it was. Null does not get this far, since the table row accepts it as
// absent.
FieldError read_settings(const nlohmann::json& value, std::optional<UserSessionSettingsBody>& into) {
  auto settings = json::read_record_fields(value, kSettingsShape, kSettingsFields);
  if (!settings) return std::move(settings.error());
  into = std::move(*settings);
  return std::nullopt;
}

constexpr RecordShape kUserShape{"UserResponse", "struct UserResponse with 1 element"};
constexpr std::array<FieldSpec<UserResponse>, 1> kUserFields{{
    {"session_settings", Presence::optional_default,
     &read_member<&UserResponse::session_settings, read_settings>},
}};

constexpr RecordShape kTemplateShape{"TemplateSummary", "struct TemplateSummary with 2 elements"};
constexpr std::array<FieldSpec<TemplateSummary>, 2> kTemplateFields{{
    {"id", Presence::required, &read_member<&TemplateSummary::id, json::read_string>},
    {"name", Presence::required, &read_member<&TemplateSummary::name, json::read_string>},
}};

// Keeps the order of the answer and stops at the first bad element. The elements already added do
// not reach the caller, because the error fails the whole decode.
FieldError read_templates(const nlohmann::json& value, std::vector<TemplateSummary>& into) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  for (const auto& element : value) {
    auto summary = json::read_record_fields(element, kTemplateShape, kTemplateFields);
    if (!summary) return std::move(summary.error());
    into.push_back(std::move(*summary));
  }
  return std::nullopt;
}

constexpr RecordShape kTemplatesShape{"GetTemplatesResponse",
                                      "struct GetTemplatesResponse with 1 element"};
constexpr std::array<FieldSpec<GetTemplatesResponse>, 1> kTemplatesFields{{
    // May be left out (an empty list), never null.
    {"templates", Presence::default_false,
     &read_member<&GetTemplatesResponse::templates, read_templates>},
}};

}  // namespace

nlohmann::ordered_json session_create_body(const std::optional<std::string>& timezone) {
  // Starts as an object on purpose: a default JSON value is null and would be sent as "null"
  // instead of "{}".
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (timezone) body["timezone"] = *timezone;
  return body;
}

nlohmann::ordered_json session_patch_body(const SessionPatch& patch) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (patch.created_time_local) body["created_time_local"] = *patch.created_time_local;
  if (patch.transcribe) body["transcribe_mode"] = "TRANSCRIBE";
  // Presence decides, not the value, so a duration of 0 that is set would be sent. A caller that
  // has no duration must leave it empty.
  if (patch.duration) body["duration"] = *patch.duration;
  return body;
}

nlohmann::ordered_json note_trigger_body(const NoteTriggerBody& note) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["generation_method"] = "TEMPLATE";
  // The template has no fallback, unlike voice style and brain below, so the member is left out
  // when it is unknown.
  if (note.template_id) body["template_id"] = *note.template_id;
  body["transcribe_mode"] = "TRANSCRIBE";
  body["addition"] = "";
  // The fallback applies only when the value is absent; an empty string that is set goes out as it
  // is. The explicit std::string is needed because a string_view does not convert by itself.
  body["voice_style"] = note.voice_style.value_or(std::string(kDefaultVoiceStyle));
  body["brain"] = note.brain.value_or(std::string(kDefaultBrain));
  body["platform"] = "Desktop";
  body["ignore_backup"] = false;
  return body;
}

std::expected<std::string, std::string> decode_session_create_response(std::string_view body) {
  auto decoded = decode(body, kSessionCreateShape, kSessionCreateFields);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->session_id);
}

std::expected<HardwareAudioTranscriptionResponse, std::string>
decode_hardware_audio_transcription_response(std::string_view body) {
  return decode(body, kHardwareShape, kHardwareFields);
}

std::expected<std::string, std::string> decode_start_segment_transcription_response(
    std::string_view body) {
  auto decoded = decode(body, kStartSegmentShape, kStartSegmentFields);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->recording_id);
}

std::expected<UserResponse, std::string> decode_user_response(std::string_view body) {
  // The top level must be a record, so a bare null is an error here, although "session_settings"
  // inside it may be null.
  return decode(body, kUserShape, kUserFields);
}

std::expected<GetTemplatesResponse, std::string> decode_templates_response(std::string_view body) {
  return decode(body, kTemplatesShape, kTemplatesFields);
}

}  // namespace tavio::app::engine
