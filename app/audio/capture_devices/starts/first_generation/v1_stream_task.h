#pragma once
// The body of a first-generation capture's thread: builds the device stream for the device's
// sample format (the speaker capture records the output device's loopback and plays silence on
// it meanwhile), obeys Pause, Resume and Stop until Stop or until every sender is gone, then
// releases the streams and finalises the WAV file. Failures go to the log and the UI; the task
// itself returns nothing.

#include <memory>

#include "app/audio/capture_devices/starts/first_generation/v1_capture_side.h"
#include "app/audio/capture_devices/starts/first_generation/v1_wav_writer.h"
#include "app/audio/record/capture_events.h"
#include "platform/audio/device.h"
#include "runtime/mpsc.h"

namespace tavio::app::audio {

using V1CommandSender = runtime::mpsc::Sender<V1CaptureCommand>;
using V1CommandReceiver = runtime::mpsc::Receiver<V1CaptureCommand>;

struct V1StreamTaskInputs {
  CaptureEventsPtr events;  // the stream's error callback and the task's own events
  V1CommandReceiver commands;
  platform::audio::DevicePtr device;
  V1SharedWriter writer;
  platform::audio::SupportedStreamConfig config;
};

// Blocks the calling thread until the capture has ended.
void microphone_v1_stream_task(V1StreamTaskInputs inputs);
void speakers_v1_stream_task(V1StreamTaskInputs inputs);

}  // namespace tavio::app::audio
