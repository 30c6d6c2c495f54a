#pragma once
// The one outcome of every dictation, and the payloads of the four dictation events. JSON
// keys and "type" values are camel case; absent optional fields are left out, never null.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace tavio::app::dictation {

struct DictationResult {
  struct Success {
    std::string text;
    std::uint64_t duration_ms = 0;
    // The paste keys went out before the target took the text: "dictation:insertion" tells
    // later whether it was pasted or left on the clipboard.
    bool insertion_pending = false;
  };
  struct InsertionFailed {
    std::string text;
    std::uint64_t duration_ms = 0;
    std::string reason;
  };
  struct NoAudio {};
  struct EmptyTranscription {};
  struct Error {
    std::string reason;
    std::optional<std::string> error_code;
    // The reason as log lines carry it, when the reason holds a service's reply body: the UI
    // gets the whole text, the logs (which reach the crash service) a summary.
    std::optional<std::string> log_reason{};
  };
  std::variant<Success, InsertionFailed, NoAudio, EmptyTranscription, Error> value;

  static DictationResult error(std::string reason, std::optional<std::string> code,
                               std::optional<std::string> log_reason = std::nullopt) {
    return {Error{std::move(reason), std::move(code), std::move(log_reason)}};
  }

  nlohmann::ordered_json serialize() const;
  // Success { text: "…", duration_ms: 5 }, Error { reason: "…", error_code: Some("…") }, NoAudio
  // (an error's log reason in place of its reason when it has one)
  std::string debug_text() const;
};

struct DictationStartPayload {
  bool recording_started = false;
  std::optional<std::string> error;
  std::optional<std::string> dictation_id;
  std::optional<std::string> dictation_recording_id;
  nlohmann::ordered_json serialize() const;
};

struct DictationProcessingPayload {
  std::optional<std::string> dictation_id;
  std::optional<std::string> dictation_recording_id;
  nlohmann::ordered_json serialize() const;
};

struct DictationResultPayload {
  DictationResult result;
  std::optional<std::string> dictation_id;
  std::optional<std::string> dictation_recording_id;
  nlohmann::ordered_json serialize() const;
};

}  // namespace tavio::app::dictation
