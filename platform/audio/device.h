#pragma once
// One audio device of a host: an input (capture) device or an output (render) device.
// Building an input stream on an output device captures what that device plays (loopback).

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio_error.h"
#include "platform/audio/stream.h"
#include "platform/audio/stream_config.h"

namespace tavio::platform::audio {

class Device {
 public:
  virtual ~Device() = default;

  virtual DataFlow data_flow() const = 0;
  // The friendly name; reading it can fail.
  virtual std::expected<std::string, AudioError> name() const = 0;

  // Asking the wrong direction's default gives stream_type_not_supported.
  virtual std::expected<SupportedStreamConfig, AudioError> default_input_config() const = 0;
  virtual std::expected<SupportedStreamConfig, AudioError> default_output_config() const = 0;
  // Asking the wrong direction gives an empty list, not an error.
  virtual std::expected<std::vector<SupportedConfigRange>, AudioError> supported_input_configs()
      const = 0;
  virtual std::expected<std::vector<SupportedConfigRange>, AudioError> supported_output_configs()
      const = 0;

  // The stream comes back stopped. On failure both callbacks have been destroyed.
  virtual std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream_raw(
      const StreamConfig& config, SampleFormat format, InputDataCallback data_callback,
      StreamErrorCallback error_callback) = 0;
  virtual std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream_raw(
      const StreamConfig& config, SampleFormat format, OutputDataCallback data_callback,
      StreamErrorCallback error_callback) = 0;
};

using DevicePtr = std::shared_ptr<Device>;

// Typed forms: the data callback receives std::span<const T> (input) or std::span<T> (output).
template <Sample T, typename DataFn>
std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(
    Device& device, const StreamConfig& config, DataFn data_callback,
    StreamErrorCallback error_callback) {
  // The data callback only ever sees span<const T>. A backend that tags a buffer with another
  // format than it was asked for has a fault; its buffers are dropped (logged once) rather than
  // ending the process on the audio thread.
  return device.build_input_stream_raw(
      config, sample_format_of<T>,
      [cb = std::move(data_callback), reported = false](const InputBuffer& buffer) mutable {
        if (auto samples = buffer.try_samples<T>()) {
          cb(*samples);
        } else if (!std::exchange(reported, true)) {
          TAVIO_ERROR("platform::audio", "host supplied incorrect sample type: {} for a {} stream",
                      sample_format_name(buffer.format()), sample_format_name(sample_format_of<T>));
        }
      },
      std::move(error_callback));
}

template <Sample T, typename DataFn>
std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream(
    Device& device, const StreamConfig& config, DataFn data_callback,
    StreamErrorCallback error_callback) {
  return device.build_output_stream_raw(
      config, sample_format_of<T>,
      [cb = std::move(data_callback)](OutputBuffer& buffer) mutable {
        cb(buffer.samples<T>());
      },
      std::move(error_callback));
}

}  // namespace tavio::platform::audio
