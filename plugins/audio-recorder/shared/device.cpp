/*
 * Lists the host's audio devices with ids computed from their names, and turns such an id back
 * into an input device. Nothing is stored between calls: a lookup enumerates the inputs again and
 * recomputes each id until one matches. An id therefore holds as long as the device's name does,
 * and devices with equal names share one.
 */
#include "plugins/audio-recorder/shared/device.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/quoted_text.h"
#include "base/siphash.h"

namespace tavio::audio_recorder {

namespace pa = platform::audio;

nlohmann::ordered_json to_json(const DeviceEntry& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["is_default"] = entry.is_default;
  return out;
}

nlohmann::ordered_json to_json(const AvailableDevices& devices) {
  auto list = [](const std::vector<DeviceEntry>& entries) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : entries) out.push_back(to_json(entry));
    return out;
  };
  nlohmann::ordered_json out;
  out["input_devices"] = list(devices.input_devices);
  out["output_devices"] = list(devices.output_devices);
  return out;
}

std::string debug_form(const DeviceEntry& entry) {
  return fmt::format("DeviceEntry {{ id: {}, name: {}, is_default: {} }}", quoted_text(entry.id),
                     quoted_text(entry.name), entry.is_default);
}

std::string device_id_for_name(std::string_view name, bool output) {
  std::string message(name);
  // The extra byte is part of the hashed text, so dropping it would change the ids. The hex below
  // is not padded, so a hash with leading zeros gives a shorter id.
  message.push_back('\xff');
  return fmt::format("{}-{:x}", output ? "output" : "input", siphash13_64(0, 0, message));
}

std::string make_device_id(const pa::Device& device, bool output) {
  auto name = device.name();
  return device_id_for_name(name ? std::string_view(*name) : std::string_view("unknown"), output);
}

namespace {

std::expected<std::vector<DeviceEntry>, RecorderError> list_devices(pa::Host& host, bool output) {
  // Stays empty when there is no default device or its name cannot be read; no entry is then
  // marked as default.
  std::optional<std::string> default_name;
  if (auto device = output ? host.default_output_device() : host.default_input_device()) {
    if (auto name = device->name()) default_name = std::move(*name);
  }
  auto devices = output ? host.output_devices() : host.input_devices();
  if (!devices) return std::unexpected(RecorderError::audio_backend(devices.error().message()));
  std::vector<DeviceEntry> entries;
  for (const auto& device : *devices) {
    auto name = device->name();
    // An unnamed device is left out of the listing, though find_recorder_input_device can still
    // reach it through the id of "unknown".
    if (!name) continue;
    // The default is recognised by name, so two devices called "USB Mic" are both marked when
    // either is the default.
    entries.push_back({device_id_for_name(*name, output), *name, default_name == *name});
  }
  return entries;
}

}  // namespace

std::expected<std::vector<DeviceEntry>, RecorderError> list_input_devices(pa::Host& host) {
  return list_devices(host, false);
}

std::expected<std::vector<DeviceEntry>, RecorderError> list_output_devices(pa::Host& host) {
  return list_devices(host, true);
}

std::expected<pa::DevicePtr, RecorderError> find_recorder_input_device(pa::Host& host,
                                                                       std::string_view id) {
  // Answered before any enumeration, so a failing device listing does not affect it. The match is
  // case-sensitive: "Default" is treated as an id.
  if (id == "default") {
    auto device = host.default_input_device();
    if (!device) return std::unexpected(RecorderError::device_not_found("default"));
    return device;
  }
  auto devices = host.input_devices();
  if (!devices) return std::unexpected(RecorderError::audio_backend(devices.error().message()));
  for (const auto& device : *devices) {
    // Ids are built with the input prefix, so an "output-" id cannot match even if an input has
    // the same name.
    if (make_device_id(*device, false) == id) return device;
  }
  return std::unexpected(RecorderError::device_not_found(std::string(id)));
}

}  // namespace tavio::audio_recorder
