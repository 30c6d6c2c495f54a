#include "app/ipc/user_context.h"

namespace tavio::app {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<UserContext, std::string> read_record(const Json& value) {
  using R = UserContext;
  static constexpr RecordShape kShape{"UserContext", "struct UserContext with 8 elements"};
  static constexpr std::array<FieldSpec<R>, 8> kFields{{
      {"date_format", Presence::required, [](const Json& v, R& r) { return read_string(v, r.date_format); }},
      {"spelling_preference", Presence::required,
       [](const Json& v, R& r) { return read_string(v, r.spelling_preference); }},
      {"word_library", Presence::optional,
       [](const Json& v, R& r) { return read_string_map(v, r.word_library); }},
      {"output_language_code", Presence::required,
       [](const Json& v, R& r) { return read_string(v, r.output_language_code); }},
      {"input_languages", Presence::optional,
       [](const Json& v, R& r) { return read_string_list(v, r.input_languages); }},
      {"clinician_title", Presence::required,
       [](const Json& v, R& r) { return read_string(v, r.clinician_title); }},
      {"clinician_firstname", Presence::required,
       [](const Json& v, R& r) { return read_string(v, r.clinician_firstname); }},
      {"clinician_surname", Presence::required,
       [](const Json& v, R& r) { return read_string(v, r.clinician_surname); }},
  }};
  return read_record_fields(value, kShape, kFields);
}

nlohmann::ordered_json to_json(const UserContext& context) {
  nlohmann::ordered_json out;
  out["date_format"] = context.date_format;
  out["spelling_preference"] = context.spelling_preference;
  if (context.word_library) {
    out["word_library"] = nlohmann::ordered_json::object();
    for (const auto& [word, replacement] : *context.word_library) {
      out["word_library"][word] = replacement;
    }
  } else {
    out["word_library"] = nullptr;
  }
  out["output_language_code"] = context.output_language_code;
  out["input_languages"] = context.input_languages ? nlohmann::ordered_json(*context.input_languages)
                                                   : nlohmann::ordered_json(nullptr);
  out["clinician_title"] = context.clinician_title;
  out["clinician_firstname"] = context.clinician_firstname;
  out["clinician_surname"] = context.clinician_surname;
  return out;
}

}  // namespace tavio::app
