#pragma once
// The JSON bodies the engine's session calls send and the answers they read.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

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

struct HardwareAudioTranscriptionResponse {
  bool is_success = false;
  std::string recording_id;
  std::optional<std::string> message;
};

// Both fail with the decoder's text (the caller turns it into ParseError). Unknown keys are
// ignored; a missing required key, a wrong type or text that is not one JSON value fails.
std::expected<std::string, std::string> decode_session_create_response(std::string_view body);
std::expected<HardwareAudioTranscriptionResponse, std::string>
decode_hardware_audio_transcription_response(std::string_view body);

}  // namespace tavio::app::engine
