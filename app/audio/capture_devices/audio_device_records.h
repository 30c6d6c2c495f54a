#pragma once
// The device list the UI offers before a recording, and the device pair a recording uses.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavio::app::audio {

struct AudioDeviceInfo {
  std::string name;
  bool is_default = false;
  std::optional<std::string> display_name;   // process entries only
  std::optional<std::string> icon_data_url;  // process entries only
  friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

struct AudioDeviceList {
  std::vector<AudioDeviceInfo> input_devices;
  std::vector<AudioDeviceInfo> output_devices;
};

struct RecordingDevices {
  std::string input_device_name;
  std::string output_device_name;
  friend bool operator==(const RecordingDevices&, const RecordingDevices&) = default;
};

// Every key always present, absent optionals as null, keys in record order.
nlohmann::ordered_json to_json(const AudioDeviceInfo& info);
nlohmann::ordered_json to_json(const AudioDeviceList& list);
nlohmann::ordered_json to_json(const RecordingDevices& devices);
// Errors name what was expected: "invalid type: …, expected struct RecordingDevices".
std::expected<RecordingDevices, std::string> recording_devices_from_json(
    const nlohmann::json& value);

}  // namespace tavio::app::audio
