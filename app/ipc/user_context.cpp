#include "app/ipc/user_context.h"

namespace tavio::app {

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

namespace tavio::json {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<app::UserContext, std::string> read_record(const Json& value) {
  using R = app::UserContext;
  static constexpr RecordShape kShape{"UserContext", "struct UserContext with 8 elements"};
  static constexpr std::array<FieldSpec<R>, 8> kFields{{
      {"date_format", Presence::required, &read_member<&R::date_format, read_string>},
      {"spelling_preference", Presence::required, &read_member<&R::spelling_preference, read_string>},
      {"word_library", Presence::optional, &read_member<&R::word_library, read_string_map>},
      {"output_language_code", Presence::required, &read_member<&R::output_language_code, read_string>},
      {"input_languages", Presence::optional, &read_member<&R::input_languages, read_string_list>},
      {"clinician_title", Presence::required, &read_member<&R::clinician_title, read_string>},
      {"clinician_firstname", Presence::required, &read_member<&R::clinician_firstname, read_string>},
      {"clinician_surname", Presence::required, &read_member<&R::clinician_surname, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::json
