/*
 * Turns the JSON arguments of the recording commands into typed records. Each specialisation of
 * read_record supplies a shape and a constexpr table of fields, and read_record_fields does the
 * reading and returns the filled record or an error text. A table row holds the JSON key, whether
 * the key may be absent, and the function that stores the value. The start record nests the device
 * record, so its reader calls that specialisation.
 */
#include "app/ipc/recording_params.h"

namespace tavio::json {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<app::audio::RecordingDevices, std::string> read_record(const Json& value) {
  using R = app::audio::RecordingDevices;
  // The element count in this text is written by hand and matches the size of kFields, here 2;
  // adding a field changes both.
  static constexpr RecordShape kShape{"RecordingDevices", "struct RecordingDevices with 2 elements"};
  static constexpr std::array<FieldSpec<R>, 2> kFields{{
      {"input_device_name", Presence::required, &read_member<&R::input_device_name, read_string>},
      {"output_device_name", Presence::required, &read_member<&R::output_device_name, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::GetRecordingStartParams, std::string> read_record(const Json& value) {
  using R = app::GetRecordingStartParams;
  static constexpr RecordShape kShape{"GetRecordingStartParams",
                                      "struct GetRecordingStartParams with 3 elements"};
  static constexpr std::array<FieldSpec<R>, 3> kFields{{
      {"recording_devices", Presence::required,
       [](const Json& v, R& r) -> FieldError {
         // The nested object goes through its own reader. Its error text is handed up as it
         // stands, and r is assigned only after the whole device record was read, so a failure
         // leaves the member as it was.
         auto devices = read_record<app::audio::RecordingDevices>(v);
         if (!devices) return devices.error();
         r.recording_devices = std::move(*devices);
         return std::nullopt;
       }},
      {"session_id", Presence::required, &read_member<&R::session_id, read_string>},
      {"use_v2_recorder", Presence::default_false, &read_member<&R::use_v2_recorder, read_bool>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::GetRecordingActionParams, std::string> read_record(const Json& value) {
  using R = app::GetRecordingActionParams;
  // The second text is empty in the records whose only field is default_false; those with a
  // required field spell it out.
  static constexpr RecordShape kShape{"GetRecordingActionParams", ""};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"use_v2_recorder", Presence::default_false, &read_member<&R::use_v2_recorder, read_bool>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::GetRecordingBackupParams, std::string> read_record(const Json& value) {
  using R = app::GetRecordingBackupParams;
  static constexpr RecordShape kShape{"GetRecordingBackupParams", ""};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"use_v2_recorder", Presence::default_false, &read_member<&R::use_v2_recorder, read_bool>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::GetCurrentRecordingParams, std::string> read_record(const Json& value) {
  using R = app::GetCurrentRecordingParams;
  static constexpr RecordShape kShape{"GetCurrentRecordingParams",
                                      "struct GetCurrentRecordingParams with 2 elements"};
  // The struct starts should_use_smallest at false, but that does not make the key optional: it is
  // required here, and only use_v2_recorder may be left out.
  static constexpr std::array<FieldSpec<R>, 2> kFields{{
      {"should_use_smallest", Presence::required, &read_member<&R::should_use_smallest, read_bool>},
      {"use_v2_recorder", Presence::default_false, &read_member<&R::use_v2_recorder, read_bool>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::GetAudioFileParams, std::string> read_record(const Json& value) {
  using R = app::GetAudioFileParams;
  static constexpr RecordShape kShape{"GetAudioFileParams", "struct GetAudioFileParams with 1 element"};
  // Only the type of the value is settled here. Whether the path lies inside the data folder is
  // for RecordingFiles to decide.
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"path", Presence::required, &read_member<&R::path, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<app::GetAudioFilesInSessionParams, std::string> read_record(const Json& value) {
  using R = app::GetAudioFilesInSessionParams;
  static constexpr RecordShape kShape{"GetAudioFilesInSessionParams",
                                      "struct GetAudioFilesInSessionParams with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"session_id", Presence::required, &read_member<&R::session_id, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::json
