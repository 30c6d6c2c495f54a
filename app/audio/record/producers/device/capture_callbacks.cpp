/*
 * Builds the stream's error callback by binding the event sink and the source's name and kind into
 * one shared, immutable context that the copies of the returned callable read.
 */
#include "app/audio/record/producers/device/capture_callbacks.h"

namespace tavio::app::audio {

platform::audio::StreamErrorCallback make_device_error_callback(CaptureEventsPtr events,
                                                                const CaptureSource& source) {
  auto labels = source_labels(source);
  auto context = std::make_shared<const StreamErrorContext>(
      StreamErrorContext{std::move(events), std::move(labels.name), labels.kind});
  return [context](platform::audio::AudioError error) {
    device_capture_error_callback(*context, error);
  };
}

}  // namespace tavio::app::audio
