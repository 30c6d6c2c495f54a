#include "app/ipc/device_command_records.h"

namespace tavio::app {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<ConnectIpcArgs, std::string> read_record(const Json& value) {
  using R = ConnectIpcArgs;
  static constexpr RecordShape kShape{"ConnectIpcArgs", ""};
  static constexpr std::array<FieldSpec<R>, 2> kFields{{
      {"bindingCode", Presence::optional_default, &read_member<&R::binding_code, read_string>},
      {"deviceName", Presence::optional_default, &read_member<&R::device_name, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<StartRecordingArgs, std::string> read_record(const Json& value) {
  using R = StartRecordingArgs;
  static constexpr RecordShape kShape{"StartRecordingArgs", "struct StartRecordingArgs with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"sessionId", Presence::optional, &read_member<&R::session_id, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<PendingRecordingDto, std::string> read_record(const Json& value) {
  using R = PendingRecordingDto;
  static constexpr RecordShape kShape{"PendingRecordingDto", "struct PendingRecordingDto with 2 elements"};
  static constexpr std::array<FieldSpec<R>, 2> kFields{{
      {"dir", Presence::required, &read_member<&R::dir, read_string>},
      {"name", Presence::required, &read_member<&R::name, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<DeleteRecordingsArgs, std::string> read_record(const Json& value) {
  using R = DeleteRecordingsArgs;
  static constexpr RecordShape kShape{"DeleteRecordingsArgs", "struct DeleteRecordingsArgs with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"files", Presence::required,
       [](const Json& v, R& r) -> FieldError {
         if (!v.is_array()) return invalid_type(v, "an array");
         std::vector<PendingRecordingDto> files;
         files.reserve(v.size());
         for (const auto& element : v) {
           auto file = read_record<PendingRecordingDto>(element);
           if (!file) return file.error();
           files.push_back(std::move(*file));
         }
         r.files = std::move(files);
         return std::nullopt;
       }},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::app
