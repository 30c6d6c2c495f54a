/*
 * Looks up the host's default input or output device when given the placeholder, and returns other
 * names untouched without asking the host.
 */
#include "app/audio/capture_devices/system_default_device.h"

#include "base/log.h"

namespace tavio::app::audio {

namespace {
constexpr const char* kSystemDefaultDeviceTarget = "app::audio::capture_devices";
}

std::optional<std::string> resolve_system_default_device(platform::audio::Host& host,
                                                         std::string_view name, bool is_input) {
  // An exact comparison: another case or an added blank makes it an ordinary name, and an empty
  // name also passes through.
  if (name != kSystemDefaultPlaceholder) return std::string(name);
  const char* direction = is_input ? "input" : "output";
  auto device = is_input ? host.default_input_device() : host.default_output_device();
  if (!device) {
    TAVIO_WARN(kSystemDefaultDeviceTarget, "No default {} device available", direction);
    return std::nullopt;
  }
  // Reading the name can fail even though the device exists, so this has its own warning with the
  // device's error.
  auto device_name = device->name();
  if (!device_name) {
    TAVIO_WARN(kSystemDefaultDeviceTarget, "Failed to get default {} device name: {}", direction,
               device_name.error().message());
    return std::nullopt;
  }
  TAVIO_INFO(kSystemDefaultDeviceTarget, "Resolved System Default {} device to: {}", direction, *device_name);
  return *device_name;
}

}  // namespace tavio::app::audio
