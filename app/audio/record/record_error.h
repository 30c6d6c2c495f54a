#pragma once
// The capture pipeline's error: 19 kinds in a fixed order, each with its display text and the
// upper-case code the UI receives. The order is the command surface's variant position, so
// the code table below is the one source of those codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/audio_error.h"

namespace tavio::app::audio {

// The audio back end's name as the capture pipeline's texts write it.
inline constexpr std::string_view kAudioBackendName = "HOST";

// By variant position.
inline constexpr std::array<std::string_view, 19> kRecorderCodes = {
    "RECORDING_INTEGRITY_FAILED",    // IntegrityFailure
    "RECORDING_WRITE_ERROR",         // TooManyWriteErrors
    "AUDIO_DEVICE_ERROR",            // DeviceError
    "AUDIO_NO_INPUT_DEVICE",         // NoInputDevice
    "AUDIO_NO_OUTPUT_DEVICE",        // NoOutputDevice
    "AUDIO_STREAM_ERROR",            // StreamError
    "AUDIO_CONFIG_ERROR",            // DefaultStreamConfigError
    "AUDIO_CONFIG_ERROR",            // SupportedStreamConfigsError
    "AUDIO_STREAM_CREATE_FAILED",    // BuildStreamError
    "RECORDING_FILE_ERROR",          // WavFileError
    "RECORDING_TASK_PANIC",          // TaskPanic
    "RECORDING_WRITE_TIMEOUT",       // WriteTimeout
    "RECORDING_WRITER_UNAVAILABLE",  // WriterUnavailable
    "RECORDING_TASK_ERROR",          // TaskJoinError
    "RECORDING_INTERNAL_ERROR",      // AckReceiveError
    "RECORDING_INTERNAL_ERROR",      // InternalCommunicationError
    "AUDIO_STREAM_PLAY_FAILED",      // PlayStreamError
    "AUDIO_STREAM_PAUSE_FAILED",     // PauseStreamError
    "AUDIO_SCK_ERROR",               // SCKitError
};

class RecordError {
 public:
  enum class Kind : std::uint8_t {
    IntegrityFailure,
    TooManyWriteErrors,
    DeviceError,
    NoInputDevice,
    NoOutputDevice,
    StreamError,
    DefaultStreamConfigError,
    SupportedStreamConfigsError,
    BuildStreamError,
    WavFileError,
    TaskPanic,
    WriteTimeout,
    WriterUnavailable,
    TaskJoinError,
    AckReceiveError,
    InternalCommunicationError,
    PlayStreamError,
    PauseStreamError,
    SCKitError,
  };
  using AudioError = platform::audio::AudioError;

  static RecordError integrity_failure(std::string reason);
  static RecordError too_many_write_errors(std::uint64_t count, std::uint64_t max);
  static RecordError device_error(std::string text);
  static RecordError no_input_device(std::string text);
  static RecordError no_output_device(std::string text);
  static RecordError stream_error(AudioError error);
  static RecordError default_stream_config_error(AudioError error);
  static RecordError supported_stream_configs_error(AudioError error);
  static RecordError build_stream_error(AudioError error);
  static RecordError wav_file_error(std::string text);
  static RecordError task_panic(std::string text);
  static RecordError write_timeout(std::string text);
  static RecordError writer_unavailable();
  static RecordError task_join_error(std::string text);
  // The acknowledgement's sender went away unanswered.
  static RecordError ack_receive_error();
  static RecordError internal_communication_error(std::string text);
  static RecordError play_stream_error(AudioError error);
  static RecordError pause_stream_error(AudioError error);
  static RecordError sckit_error(std::string text);

  Kind kind() const { return kind_; }
  std::size_t variant() const { return static_cast<std::size_t>(kind_); }
  std::string_view code() const { return kRecorderCodes[variant()]; }
  // The display text: the kind's prefix and the payload's own text.
  std::string message() const;
  // Variant name and payload: IntegrityFailure { reason: "…" }, BuildStreamError(…).
  std::string debug() const;
  // The payload's text (a reason, a device layer's display text …); empty for WriterUnavailable.
  const std::string& detail() const { return detail_; }
  // The device layer's error, for the kinds that carry one.
  const std::optional<AudioError>& audio_error() const { return audio_; }

  friend bool operator==(const RecordError&, const RecordError&) = default;

 private:
  RecordError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  RecordError(Kind kind, AudioError error);

  Kind kind_;
  std::string detail_;
  std::optional<AudioError> audio_;
  std::uint64_t count_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace tavio::app::audio
