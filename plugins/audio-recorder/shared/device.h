#pragma once
// The plugin's view of the audio devices: stable ids made from friendly names, the listings the
// UI gets, and the resolution of an id back to an input device.

#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/host.h"
#include "plugins/audio-recorder/recorder_error.h"

namespace tavio::audio_recorder {

struct DeviceEntry {
  std::string id;
  std::string name;
  bool is_default = false;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

struct AvailableDevices {
  std::vector<DeviceEntry> input_devices;
  std::vector<DeviceEntry> output_devices;
};

// {"id", "name", "is_default"} in that order.
nlohmann::ordered_json to_json(const DeviceEntry& entry);
// {"input_devices", "output_devices"}.
nlohmann::ordered_json to_json(const AvailableDevices& devices);
// DeviceEntry { id: "…", name: "…", is_default: true }
std::string debug_form(const DeviceEntry& entry);

// "input-" or "output-" and the SipHash-1-3 (zero key) of the name's bytes plus 0xFF, in
// lower-case hex. An unreadable name hashes as "unknown".
std::string device_id_for_name(std::string_view name, bool output);
std::string make_device_id(const platform::audio::Device& device, bool output);

std::expected<std::vector<DeviceEntry>, RecorderError> list_input_devices(
    platform::audio::Host& host);
std::expected<std::vector<DeviceEntry>, RecorderError> list_output_devices(
    platform::audio::Host& host);

// "default" is the host's default input device; any other text is matched against the ids of
// the input devices, first in enumeration order winning.
std::expected<platform::audio::DevicePtr, RecorderError> find_recorder_input_device(
    platform::audio::Host& host, std::string_view id);

}  // namespace tavio::audio_recorder
