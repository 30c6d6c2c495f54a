/*
 * Runs one capture from building its streams to closing its WAV file, on the thread that calls it.
 * The two public functions differ just in the V1Side they pass to run_stream_task, which picks the
 * sample type, starts the streams and then blocks on the command channel. The device callbacks and
 * this task share the writer through a locked handle. The streams have to be released before the
 * writer is taken out and finalised.
 */
#include "app/audio/capture_devices/starts/first_generation/v1_stream_task.h"

#include <optional>
#include <utility>

#include "app/audio/capture_devices/starts/first_generation/v1_stream_callbacks.h"
#include <fmt/format.h>

#include "base/log.h"

namespace tavio::app::audio {

namespace {

using platform::audio::AudioError;
using platform::audio::SampleFormat;
using platform::audio::Stream;
using StreamResult = std::expected<std::unique_ptr<Stream>, AudioError>;

// The events handle may be null, in which case the failure stays in the log.
void tell_ui(const V1StreamTaskInputs& inputs, std::string message, std::string_view code) {
  if (inputs.events) inputs.events->emit_error(std::move(message), std::string(code));
}

template <V1Sample T>
StreamResult build_capture_stream(const V1Side& side, V1StreamTaskInputs& inputs) {
  // The target is shared with the data callback and lives as long as it does. Holding it by
  // pointer also lets the non-mutable lambda change full_reported between buffers.
  auto target = std::make_shared<V1WriteTarget>(V1WriteTarget{inputs.writer, inputs.events, &side});
  return platform::audio::build_input_stream<T>(
      *inputs.device, inputs.config.config(),
      [target](std::span<const T> samples) { write_captured_samples<T>(samples, *target); },
      [&side, events = inputs.events](AudioError error) { v1_stream_error(side, events, error); });
}

// Nothing when the device's format has no stream here.
std::optional<StreamResult> build_for_format(const V1Side& side, V1StreamTaskInputs& inputs) {
  // An empty optional means the format has no case here, while a filled one may still hold the
  // device's error. The caller reports the two under different codes.
  switch (inputs.config.sample_format) {
    case SampleFormat::I8: return build_capture_stream<std::int8_t>(side, inputs);
    case SampleFormat::I16: return build_capture_stream<std::int16_t>(side, inputs);
    case SampleFormat::I32: return build_capture_stream<std::int32_t>(side, inputs);
    case SampleFormat::F32: return build_capture_stream<float>(side, inputs);
    default: return std::nullopt;
  }
}

void finalise(const V1Side& side, V1SharedWriter& shared) {
  std::unique_ptr<V1WavWriter> writer;
  {
    // The lock is held just long enough to move the writer out, so the file work below runs
    // without it. Whoever locks the handle later finds null and leaves the file alone.
    auto guard = shared->lock_blocking();
    writer = std::move(*guard);
  }
  if (writer) {
    auto finalized = writer->finalize();
    if (!finalized) {
      TAVIO_ERROR(side.target, "{} Failed to finalize writer: {}", side.tag, finalized.error());
    }
    writer.reset();
  } else {
    TAVIO_WARN(side.target, "{} Writer already taken during finalization", side.tag);
  }
  TAVIO_INFO(side.target, "{} Recording complete!", side.command_tag);
}

// The inputs are taken by value, so the device, the receiver and this task's share of the writer
// live until the return. The returns ahead of the command loop skip finalise and leave the writer
// in its handle.
void run_stream_task(const V1Side& side, V1StreamTaskInputs inputs) {
  const bool speaker = side.flow == platform::audio::DataFlow::render;
  if (!speaker) {
    auto name = inputs.device->name();
    TAVIO_DEBUG(side.target, "Recording from input device: {}",
                name ? *name : std::string("Unknown Device"));
  }
  const std::string_view format = platform::audio::sample_format_name(inputs.config.sample_format);
  auto built = build_for_format(side, inputs);
  if (!built) {
    TAVIO_ERROR(side.target, "{} Unsupported sample format '{}'", side.format_tag, format);
    tell_ui(inputs,
            fmt::format("{}Unsupported sample format '{}'", side.ui_prefix, format),
            side.format_code);
    return;
  }
  if (!*built) {
    const std::string text = built->error().message();
    TAVIO_ERROR(side.target, "{} Failed to create input stream: {}", side.tag, text);
    tell_ui(inputs, fmt::format("{}Failed to create input stream: {}", side.ui_prefix, text),
            side.create_code);
    return;
  }
  // The first star opens the optional and the second the expected; both were checked above.
  std::unique_ptr<Stream> capture = std::move(**built);
  std::unique_ptr<Stream> silence;
  // The silence stream uses the same device and configuration as the capture, and it is already
  // playing when the capture is started below.
  if (speaker) {
    auto playing = build_silence_stream(*inputs.device, inputs.config.config());
    if (!playing) {
      const std::string text = playing.error().message();
      TAVIO_ERROR(side.target, "{} Failed to create output stream: {}", side.tag, text);
      tell_ui(inputs, fmt::format("{}Failed to create silence stream: {}", side.ui_prefix, text),
              kSpeakerSilenceCode);
      // The capture stream is released here too, without play having been called on it.
      return;
    }
    silence = std::move(*playing);
  }
  (void)capture->play();

  for (;;) {
    auto command = inputs.commands.recv_blocking();
    if (!command) break;  // every sender is gone: finalise as on Stop
    if (*command == V1CaptureCommand::Pause) {
      TAVIO_INFO(side.target, "{} Pause recording", side.command_tag);
      (void)capture->pause();
      // Null for the microphone, which has no silence stream.
      if (silence) (void)silence->pause();
    } else if (*command == V1CaptureCommand::Resume) {
      TAVIO_INFO(side.target, "{} Resume recording", side.command_tag);
      (void)capture->play();
      if (silence) (void)silence->play();
    } else {
      TAVIO_INFO(side.target, "{} Stop recording", side.command_tag);
      break;
    }
  }
  // Releasing a stream waits for its thread: no callback writes once these are gone.
  capture.reset();
  // Left to their scope, both streams would be released only on return, after finalise had closed
  // the file.
  silence.reset();
  finalise(side, inputs.writer);
}

}  // namespace

void microphone_v1_stream_task(V1StreamTaskInputs inputs) {
  run_stream_task(kMicrophoneV1, std::move(inputs));
}

void speakers_v1_stream_task(V1StreamTaskInputs inputs) {
  run_stream_task(kSpeakersV1, std::move(inputs));
}

}  // namespace tavio::app::audio
