#include "app/audio/transcription/transcription_records.h"

#include <fmt/format.h>

#include <array>

#include "base/json_strict.h"
#include "base/record_reader.h"

namespace tavio::app::transcription {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 5> kFields = {"text", "processed", "model", "confidence",
                                                     "diarised_transcript"};

std::string at_position(std::string message, std::string_view text,
                        const Json::json_pointer& where) {
  const auto position = json::locate_value(text, where).value_or(json::TextPosition{});
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

// The failure text for a value of the wrong type, or nothing; stores a good value.
std::optional<std::string> read_field(std::size_t index, const Json& value,
                                      DictationTranscriptionResult& into) {
  switch (index) {
    case 0:
      if (!value.is_string()) return json::invalid_type(value, "a string");
      into.text = value.get<std::string>();
      return std::nullopt;
    case 1:
    case 2: {
      auto& slot = index == 1 ? into.processed : into.model;
      if (value.is_null()) return std::nullopt;
      if (!value.is_string()) return json::invalid_type(value, "a string");
      slot = value.get<std::string>();
      return std::nullopt;
    }
    case 3:
      if (value.is_null()) return std::nullopt;
      if (!value.is_number()) return json::invalid_type(value, "f64");
      into.confidence = value.get<double>();
      return std::nullopt;
    default:
      if (!value.is_null()) into.diarised_transcript = value;
      return std::nullopt;
  }
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i] == key) return i;
  }
  return std::nullopt;
}

// The strict parser's duplicate message, in the words this record's readers use.
std::string reword_duplicate(const json::ParseError& error) {
  constexpr std::string_view kPrefix = "duplicate key \"";
  if (error.message.starts_with(kPrefix) && error.message.ends_with('"')) {
    const auto key = std::string_view(error.message)
                         .substr(kPrefix.size(), error.message.size() - kPrefix.size() - 1);
    if (field_index(key)) {
      return fmt::format("duplicate field `{}` at line {} column {}", key, error.line,
                         error.column);
    }
  }
  return error.to_string();
}

}  // namespace

std::expected<std::string, std::string> last_chunk_context_json(const LastChunkContext& context) {
  nlohmann::ordered_json out;
  out["accumulated_text"] = context.accumulated_text;
  out["user_context"] = to_json(context.user_context);
  try {
    return out.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<DictationTranscriptionResult, std::string> parse_transcription_result(
    std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::unexpected(reword_duplicate(parsed.error()));
  const Json& value = *parsed;
  DictationTranscriptionResult result;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const auto index = field_index(key);
      if (!index) continue;
      if (auto error = read_field(*index, member, result)) {
        return std::unexpected(at_position(*error, body, Json::json_pointer("/" + key)));
      }
    }
    return result;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) {
      return std::unexpected(at_position(json::invalid_length(value.size(), json::kFewerElements),
                                         body, Json::json_pointer()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto error = read_field(i, value[i], result)) {
        return std::unexpected(
            at_position(*error, body, Json::json_pointer("/" + std::to_string(i))));
      }
    }
    return result;
  }
  return std::unexpected(
      at_position(json::invalid_type(value, "struct DictationTranscriptionResult"), body,
                  Json::json_pointer()));
}

bool is_missing_multipart_fields(std::string_view body) {
  const Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return false;
  const Json* list = nullptr;
  if (value.is_object()) {
    auto detail = value.find("detail");
    if (detail != value.end() && detail->is_array()) list = &*detail;
  } else if (value.is_array()) {
    list = &value;
  }
  if (list == nullptr) return false;
  static constexpr std::array<std::string_view, 5> kRequired = {
      "file", "duration", "chunk_index", "dictation_id", "dictation_recording_id"};
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto type = element.find("type");
    auto loc = element.find("loc");
    if (type == element.end() || !type->is_string() || type->get<std::string>() != "missing")
      continue;
    if (loc == element.end() || !loc->is_array() || loc->size() != 2) continue;
    if (!(*loc)[0].is_string() || !(*loc)[1].is_string()) continue;
    if ((*loc)[0].get<std::string>() != "body") continue;
    const auto field = (*loc)[1].get<std::string>();
    for (auto name : kRequired) {
      if (field == name) return true;
    }
  }
  return false;
}

}  // namespace tavio::app::transcription
