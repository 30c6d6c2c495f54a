#include "app/session_creation_engine/api_bodies.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/record_reader.h"

namespace tavio::app::engine {

namespace {

std::expected<nlohmann::json, std::string> parse_object(std::string_view body,
                                                        std::string_view expected) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(value.error().to_string());
  if (!value->is_object()) return std::unexpected(json::invalid_type(*value, expected));
  return std::move(*value);
}

std::expected<std::string, std::string> required_text(const nlohmann::json& object,
                                                      std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(json::missing_field(key));
  if (!found->is_string()) return std::unexpected(json::invalid_type(*found, "a string"));
  return found->get<std::string>();
}

}  // namespace

nlohmann::ordered_json session_create_body(const std::optional<std::string>& timezone) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (timezone) body["timezone"] = *timezone;
  return body;
}

nlohmann::ordered_json session_patch_body(const SessionPatch& patch) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (patch.created_time_local) body["created_time_local"] = *patch.created_time_local;
  if (patch.transcribe) body["transcribe_mode"] = "TRANSCRIBE";
  if (patch.duration) body["duration"] = *patch.duration;
  return body;
}

std::expected<std::string, std::string> decode_session_create_response(std::string_view body) {
  auto object = parse_object(body, "struct SessionCreateResponse");
  if (!object) return std::unexpected(object.error());
  return required_text(*object, "session_id");
}

std::expected<HardwareAudioTranscriptionResponse, std::string>
decode_hardware_audio_transcription_response(std::string_view body) {
  auto object = parse_object(body, "struct HardwareAudioTranscriptionResponse");
  if (!object) return std::unexpected(object.error());
  HardwareAudioTranscriptionResponse out;
  auto success = object->find("is_success");
  if (success == object->end()) return std::unexpected(json::missing_field("is_success"));
  if (!success->is_boolean()) return std::unexpected(json::invalid_type(*success, "a boolean"));
  out.is_success = success->get<bool>();
  auto recording = required_text(*object, "recording_id");
  if (!recording) return std::unexpected(recording.error());
  out.recording_id = std::move(*recording);
  if (auto message = object->find("message"); message != object->end() && !message->is_null()) {
    if (!message->is_string()) return std::unexpected(json::invalid_type(*message, "a string"));
    out.message = message->get<std::string>();
  }
  return out;
}

}  // namespace tavio::app::engine
