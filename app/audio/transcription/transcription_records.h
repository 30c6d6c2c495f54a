#pragma once
// The records the dictation transcription service exchanges: the final chunk's context going
// out, the result coming back, and the test for the service's "missing multipart fields" 422.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/user_context.h"

namespace tavio::app::transcription {

// What the final chunk of a dictation carries about the text already transcribed.
struct LastChunkContext {
  std::string accumulated_text;
  UserContext user_context;
};

// Compact JSON, keys in field order; fails on text that is not valid UTF-8.
std::expected<std::string, std::string> last_chunk_context_json(const LastChunkContext& context);

struct DictationTranscriptionResult {
  std::string text;
  std::optional<std::string> processed;
  std::optional<std::string> model;
  std::optional<double> confidence;
  std::optional<nlohmann::json> diarised_transcript;
};

// Reads a success body: exactly one value (object, or array in field order) with only white
// space around it; a key twice is refused. The error names the problem, its line and column.
std::expected<DictationTranscriptionResult, std::string> parse_transcription_result(
    std::string_view body);

// True for the service's validation answer that a required form field did not arrive.
bool is_missing_multipart_fields(std::string_view body);

}  // namespace tavio::app::transcription
