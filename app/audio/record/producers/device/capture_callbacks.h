#pragma once
// The two callbacks a device capture stream is built with, ready to hand to
// platform::audio::build_input_stream<T>: the data callback of sample type T around a fresh
// DataCallbackContext, and the one error callback of every type.

#include <memory>
#include <span>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/producers/device/data_callback.h"
#include "app/audio/record/producers/device/error_callback.h"
#include "platform/audio/stream.h"

namespace tavio::app::audio {

// A device layer's std::function wants a copyable callable: the context is shared by the
// copies, of which the stream runs one.
template <platform::audio::Sample T>
auto make_device_data_callback(CaptureEventsPtr events, std::shared_ptr<WriterStats> stats,
                               FrameSender frame_sender,
                               std::shared_ptr<IntegrityMonitor> integrity_monitor) {
  auto context = std::shared_ptr<DataCallbackContext>(
      new DataCallbackContext{std::move(events), std::move(stats), std::move(frame_sender),
                              std::move(integrity_monitor)});
  return [context](std::span<const T> samples) {
    device_capture_data_callback<T>(*context, samples);
  };
}

platform::audio::StreamErrorCallback make_device_error_callback(CaptureEventsPtr events,
                                                                const CaptureSource& source);

}  // namespace tavio::app::audio
