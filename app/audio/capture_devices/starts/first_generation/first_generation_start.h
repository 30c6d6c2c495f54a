#pragma once
// The first-generation capture starts the recorder calls: the microphone (an input device) and
// the speakers (what an output device plays, through its loopback), each straight into one WAV
// file in the device's own sample format. A start picks the device, creates the file and starts
// the capture's thread; the caller steers the capture through the returned command sender
// (Pause, Resume, Stop; dropping every sender ends it like Stop).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "app/audio/capture_devices/starts/capture_app.h"
#include "app/audio/capture_devices/starts/first_generation/v1_stream_task.h"

namespace tavio::app::audio {

struct V1CaptureStarted {
  V1CommandSender commands;
  std::string device_name;  // the device opened; "Unknown Device" when its name cannot be read
};

// The error is the text to show (the start's own, the device layer's or the WAV writer's).
using V1StartResult = std::expected<V1CaptureStarted, std::string>;

// Never suspends: the whole start runs within the first resumption.
struct MicrophoneV1 {
  static boost::asio::awaitable<V1StartResult> start(CaptureApp app,
                                                     std::optional<std::string> device_name,
                                                     std::string wav_path);
};

struct SpeakersV1 {
  static boost::asio::awaitable<V1StartResult> start(CaptureApp app,
                                                     std::optional<std::string> device_name,
                                                     std::string wav_path);
};

// The synchronous body of both starts.
V1StartResult start_first_generation(const V1Side& side, const CaptureApp& app,
                                     const std::optional<std::string>& device_name,
                                     const std::string& wav_path);

}  // namespace tavio::app::audio
