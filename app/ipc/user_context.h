#pragma once
// The clinician context of dictation: pushed with the dictation configuration and sent with
// every dictation transcription request.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/record_reader.h"

namespace tavio::app {

struct UserContext {
  std::string date_format;
  std::string spelling_preference;
  std::optional<std::unordered_map<std::string, std::string>> word_library;
  std::string output_language_code;
  std::optional<std::vector<std::string>> input_languages;
  std::string clinician_title;
  std::string clinician_firstname;
  std::string clinician_surname;
  friend bool operator==(const UserContext&, const UserContext&) = default;
};

// The eight keys in order; an absent member as null; word_library members in no set order.
nlohmann::ordered_json to_json(const UserContext& context);

}  // namespace tavio::app

namespace tavio::json {

template <>
std::expected<app::UserContext, std::string> read_record(const nlohmann::json& value);

}  // namespace tavio::json
