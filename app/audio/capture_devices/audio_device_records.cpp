#include "app/audio/capture_devices/audio_device_records.h"

namespace tavio::app::audio {

namespace {

nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::string json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number " + v.dump();
  }
}

std::expected<std::string, std::string> string_field(const nlohmann::json& object,
                                                     const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!it->is_string()) {
    return std::unexpected("invalid type: " + json_kind(*it) + ", expected a string");
  }
  return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json to_json(const AudioDeviceInfo& info) {
  nlohmann::ordered_json j;
  j["name"] = info.name;
  j["is_default"] = info.is_default;
  j["display_name"] = optional_json(info.display_name);
  j["icon_data_url"] = optional_json(info.icon_data_url);
  return j;
}

nlohmann::ordered_json to_json(const AudioDeviceList& list) {
  nlohmann::ordered_json j;
  j["input_devices"] = nlohmann::ordered_json::array();
  for (const auto& d : list.input_devices) j["input_devices"].push_back(to_json(d));
  j["output_devices"] = nlohmann::ordered_json::array();
  for (const auto& d : list.output_devices) j["output_devices"].push_back(to_json(d));
  return j;
}

nlohmann::ordered_json to_json(const RecordingDevices& devices) {
  nlohmann::ordered_json j;
  j["input_device_name"] = devices.input_device_name;
  j["output_device_name"] = devices.output_device_name;
  return j;
}

std::expected<RecordingDevices, std::string> recording_devices_from_json(
    const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + json_kind(value) + ", expected struct RecordingDevices");
  }
  auto input = string_field(value, "input_device_name");
  if (!input) return std::unexpected(input.error());
  auto output = string_field(value, "output_device_name");
  if (!output) return std::unexpected(output.error());
  return RecordingDevices{std::move(*input), std::move(*output)};
}

}  // namespace tavio::app::audio
