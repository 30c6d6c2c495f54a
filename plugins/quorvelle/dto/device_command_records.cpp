#include "plugins/quorvelle/dto/device_command_records.h"

namespace tavio::json {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<quorvelle::ConnectIpcArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::ConnectIpcArgs;
  static constexpr RecordShape kShape{"ConnectIpcArgs", ""};
  static constexpr std::array<FieldSpec<R>, 2> kFields{{
      {"bindingCode", Presence::optional_default, &read_member<&R::binding_code, read_string>},
      {"deviceName", Presence::optional_default, &read_member<&R::device_name, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<quorvelle::StartRecordingArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::StartRecordingArgs;
  static constexpr RecordShape kShape{"StartRecordingArgs", "struct StartRecordingArgs with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"sessionId", Presence::optional, &read_member<&R::session_id, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<quorvelle::PendingRecordingDto, std::string> read_record(const Json& value) {
  using R = quorvelle::PendingRecordingDto;
  static constexpr RecordShape kShape{"PendingRecordingDto", "struct PendingRecordingDto with 2 elements"};
  static constexpr std::array<FieldSpec<R>, 2> kFields{{
      {"dir", Presence::required, &read_member<&R::dir, read_string>},
      {"name", Presence::required, &read_member<&R::name, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<quorvelle::DeleteRecordingsArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::DeleteRecordingsArgs;
  static constexpr RecordShape kShape{"DeleteRecordingsArgs", "struct DeleteRecordingsArgs with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"files", Presence::required,
       [](const Json& v, R& r) -> FieldError {
         if (!v.is_array()) return invalid_type(v, "an array");
         std::vector<quorvelle::PendingRecordingDto> files;
         files.reserve(v.size());
         for (const auto& element : v) {
           auto file = read_record<quorvelle::PendingRecordingDto>(element);
           if (!file) return file.error();
           files.push_back(std::move(*file));
         }
         r.files = std::move(files);
         return std::nullopt;
       }},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::json
