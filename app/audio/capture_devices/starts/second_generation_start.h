#pragma once
// The second-generation capture starts the recorder calls: the microphone, then the computer's
// sound (an output device's loopback, or one process's audio for a "__PROCESS__:<pid>" source).
// Each starts one capture through the pipeline, asks it to play and returns its handle with the
// capture's format. A failure is logged, told to the UI as "ERROR" (with a permission hint where
// the text reads like a refused permission) and returned; a capture that started but would not
// play is stopped first.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/capture_devices/starts/capture_app.h"
#include "app/audio/record/capture_config.h"
#include "app/audio/record/record_error.h"
#include "app/audio/record/recording_handle.h"

namespace tavio::app::audio {

// The failure of a start: the pipeline's error, or (record absent) a chosen process that is no
// longer running. `message` is the plain display text, without prefix or hint.
struct CaptureStartError {
  std::string message;
  std::optional<RecordError> record;
};

using CaptureStartResult = std::expected<RecordingHandle, CaptureStartError>;

// The settings every second-generation capture runs with.
CaptureConfig second_generation_capture_config();

// The process id of a "__PROCESS__:<pid>" source: decimal, at most one leading "+", no blanks,
// at most 4294967295. Anything else is a device name.
std::optional<std::uint32_t> process_source_id(std::string_view device_name);

struct MicrophoneV2 {
  static boost::asio::awaitable<CaptureStartResult> start(CaptureApp app,
                                                          std::string output_path,
                                                          std::optional<std::string> device_name);
};

struct SpeakersV2 {
  static boost::asio::awaitable<CaptureStartResult> start(CaptureApp app,
                                                          std::string output_path,
                                                          std::optional<std::string> device_name);
};

}  // namespace tavio::app::audio
