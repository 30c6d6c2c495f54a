#pragma once
// The words of the two first-generation captures, the microphone and the speakers (what an
// output device plays), in their log lines and "ERROR" events.

#include <string_view>

#include "platform/audio/stream_config.h"

namespace tavio::app::audio {

enum class V1CaptureCommand : unsigned char { Pause = 0, Resume = 1, Stop = 2 };

struct V1Side {
  platform::audio::DataFlow flow;
  std::string_view target;           // log module
  std::string_view tag;              // "[Microphone V1]"
  std::string_view command_tag;      // pause, resume, stop and completion lines
  std::string_view format_tag;       // the unsupported-format line
  std::string_view ui_prefix;        // the "ERROR" message's start
  std::string_view no_device;        // no default device
  std::string_view device_kind;      // "input device" / "output device"
  std::string_view format_code;
  std::string_view create_code;
  std::string_view stream_error_code;
};

inline constexpr V1Side kMicrophoneV1{platform::audio::DataFlow::capture,
                                      "app::audio::capture_devices::microphone",
                                      "[Microphone V1]",
                                      "[Microphone]",
                                      "[Microphone]",
                                      "[Microphone Error]: ",
                                      "[Microphone V1] No input devices available",
                                      "input device",
                                      "AUDIO_MIC_FORMAT_UNSUPPORTED",
                                      "AUDIO_MIC_STREAM_CREATE_FAILED",
                                      "AUDIO_MIC_STREAM_ERROR"};

inline constexpr V1Side kSpeakersV1{platform::audio::DataFlow::render,
                                    "app::audio::capture_devices::speakers",
                                    "[Speakers V1]",
                                    "[Speakers V1]",
                                    "[Speaker]",
                                    "[Speaker Error]: ",
                                    "[Speakers V1] No output devices available",
                                    "output device",
                                    "AUDIO_SPEAKER_FORMAT_UNSUPPORTED",
                                    "AUDIO_SPEAKER_STREAM_CREATE_FAILED",
                                    "AUDIO_SPEAKER_STREAM_ERROR"};

inline constexpr std::string_view kSpeakerSilenceCode = "AUDIO_SPEAKER_SILENCE_FAILED";

}  // namespace tavio::app::audio
