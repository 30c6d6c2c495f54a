#pragma once
// The stream builder of a device capture, one instance per sample type: it names what it opens
// in the log, makes the capture's data and error callbacks and asks the device for an input
// stream of its own format (on an output device the stream is that device's loopback). The
// stream comes back stopped; a refused build comes back as RecordError::BuildStreamError,
// with both callbacks, and all they held, already released.

#include <memory>
#include <string>

#include "app/audio/record/producers/device/capture_callbacks.h"
#include "app/audio/record/producers/device/device_producer.h"

namespace tavio::app::audio {

namespace detail {
void log_building_stream(const CaptureSource& source, platform::audio::SampleFormat format,
                         std::uint32_t sample_rate, std::uint16_t channels);
void log_stream_built(const CaptureSource& source);
void log_stream_build_failed(const CaptureSource& source, const platform::audio::AudioError& error);
}  // namespace detail

template <platform::audio::Sample T>
BuiltStream build_device_capture_stream(CaptureStreamRequest request) {
  auto error_callback = make_device_error_callback(request.events, request.source);
  auto data_callback = make_device_data_callback<T>(
      request.events, std::move(request.stats), std::move(request.frame_sender),
      std::move(request.integrity_monitor));
  detail::log_building_stream(request.source, request.config.sample_format,
                              request.config.sample_rate, request.config.channels);
  auto stream = platform::audio::build_input_stream<T>(request.device, request.config.config(),
                                                       std::move(data_callback),
                                                       std::move(error_callback));
  if (!stream) {
    detail::log_stream_build_failed(request.source, stream.error());
    return std::unexpected(RecordError::build_stream_error(std::move(stream.error())));
  }
  detail::log_stream_built(request.source);
  return std::move(*stream);
}

// What the device producer builds its streams with in the real program.
struct DeviceStreamBuilder {
  template <platform::audio::Sample T>
  BuiltStream build(CaptureStreamRequest request) {
    return build_device_capture_stream<T>(std::move(request));
  }
};

}  // namespace tavio::app::audio
