#pragma once
// An audio host: the system's device lists and default devices.

#include <expected>
#include <string>
#include <vector>

#include "platform/audio/audio_error.h"
#include "platform/audio/device.h"

namespace tavio::platform::audio {

class Host {
 public:
  virtual ~Host() = default;
  virtual std::string id() const = 0;
  // Every active device, inputs and outputs, in the host's order.
  virtual std::expected<std::vector<DevicePtr>, AudioError> devices() = 0;
  virtual std::expected<std::vector<DevicePtr>, AudioError> input_devices() = 0;
  virtual std::expected<std::vector<DevicePtr>, AudioError> output_devices() = 0;
  // The system's default device of each direction; null when there is none or it cannot be
  // had (a failure counts as none).
  virtual DevicePtr default_input_device() = 0;
  virtual DevicePtr default_output_device() = 0;
};

}  // namespace tavio::platform::audio
