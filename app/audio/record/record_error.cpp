/*
 * Builds a capture error from a kind plus a payload and renders it in two forms, one for display
 * and one for debugging. Kinds that come from the device layer keep the whole AudioError beside
 * its text; the others keep a string alone. The numeric position of the kind indexes both the name
 * table here and the code table in the header, so the enum and the two tables have to change
 * together. message() prefixes the stored detail, while debug() goes back to the structured
 * payload where there is one.
 */
#include "app/audio/record/record_error.h"

#include <fmt/format.h>

#include "base/quoted_text.h"

namespace tavio::app::audio {

namespace {

// Indexed by variant(), so the entries follow the order of Kind. Swapping two still compiles and
// makes debug() print the wrong name. Too few entries also compile, leaving empty names at the
// end; too many do not.
constexpr std::array<std::string_view, 19> kNames = {
    "IntegrityFailure", "TooManyWriteErrors", "DeviceError", "NoInputDevice",
    "NoOutputDevice", "StreamError", "DefaultStreamConfigError", "SupportedStreamConfigsError",
    "BuildStreamError", "WavFileError", "TaskPanic", "WriteTimeout", "WriterUnavailable",
    "TaskJoinError", "AckReceiveError", "InternalCommunicationError", "PlayStreamError",
    "PauseStreamError", "SCKitError"};

}  // namespace

// Members are initialised in the order the class declares them: detail_ reads error.message()
// before audio_ moves the error away. Declaring audio_ ahead of detail_ would take the text from a
// moved-from object.
RecordError::RecordError(Kind kind, AudioError error)
    : kind_(kind), detail_(error.message()), audio_(std::move(error)) {}

// The braced return picks a private constructor by the type of the payload: a std::string fills
// detail_ only, an AudioError fills audio_ as well. It needs both constructors to stay
// non-explicit.
RecordError RecordError::integrity_failure(std::string reason) {
  return {Kind::IntegrityFailure, std::move(reason)};
}
// The numbers are stored twice: as text for message(), where 11 and 10 become "11/10", and as
// integers for debug(). Both take part in operator==.
RecordError RecordError::too_many_write_errors(std::uint64_t count, std::uint64_t max) {
  RecordError error(Kind::TooManyWriteErrors, fmt::format("{}/{}", count, max));
  error.count_ = count;
  error.max_ = max;
  return error;
}
RecordError RecordError::device_error(std::string text) {
  return {Kind::DeviceError, std::move(text)};
}
RecordError RecordError::no_input_device(std::string text) {
  return {Kind::NoInputDevice, std::move(text)};
}
RecordError RecordError::no_output_device(std::string text) {
  return {Kind::NoOutputDevice, std::move(text)};
}
// An AudioError payload stays available through audio_error(), and its message becomes the detail.
RecordError RecordError::stream_error(AudioError error) {
  return {Kind::StreamError, std::move(error)};
}
RecordError RecordError::default_stream_config_error(AudioError error) {
  return {Kind::DefaultStreamConfigError, std::move(error)};
}
RecordError RecordError::supported_stream_configs_error(AudioError error) {
  return {Kind::SupportedStreamConfigsError, std::move(error)};
}
RecordError RecordError::build_stream_error(AudioError error) {
  return {Kind::BuildStreamError, std::move(error)};
}
RecordError RecordError::wav_file_error(std::string text) {
  return {Kind::WavFileError, std::move(text)};
}
RecordError RecordError::task_panic(std::string text) { return {Kind::TaskPanic, std::move(text)}; }
RecordError RecordError::write_timeout(std::string text) {
  return {Kind::WriteTimeout, std::move(text)};
}
// The empty detail is never shown: message() returns a fixed sentence and debug() the bare name.
RecordError RecordError::writer_unavailable() { return {Kind::WriterUnavailable, std::string()}; }
RecordError RecordError::task_join_error(std::string text) {
  return {Kind::TaskJoinError, std::move(text)};
}
// The fixed detail makes any two of these errors compare equal.
RecordError RecordError::ack_receive_error() {
  return {Kind::AckReceiveError, std::string("channel closed")};
}
RecordError RecordError::internal_communication_error(std::string text) {
  return {Kind::InternalCommunicationError, std::move(text)};
}
RecordError RecordError::play_stream_error(AudioError error) {
  return {Kind::PlayStreamError, std::move(error)};
}
RecordError RecordError::pause_stream_error(AudioError error) {
  return {Kind::PauseStreamError, std::move(error)};
}
RecordError RecordError::sckit_error(std::string text) {
  return {Kind::SCKitError, std::move(text)};
}

// There is no default case, so a compiler that checks enum switches can point out a kind without a
// text.
std::string RecordError::message() const {
  switch (kind_) {
    case Kind::IntegrityFailure: return "Data integrity severely compromised: " + detail_;
    case Kind::TooManyWriteErrors: return "Write errors exceeded threshold: " + detail_;
    // Formatted rather than concatenated because the back-end name is a string_view; detail "x"
    // gives "HOST device error: x".
    case Kind::DeviceError: return fmt::format("{} device error: {}", kAudioBackendName, detail_);
    case Kind::NoInputDevice: return "No suitable input device found: " + detail_;
    case Kind::NoOutputDevice: return "No suitable output device found: " + detail_;
    case Kind::StreamError: return "Audio stream error: " + detail_;
    case Kind::DefaultStreamConfigError: return "Default stream config error: " + detail_;
    case Kind::SupportedStreamConfigsError: return "Supported stream configs error: " + detail_;
    case Kind::BuildStreamError: return "Build stream error: " + detail_;
    case Kind::WavFileError: return "WAV file operation error: " + detail_;
    case Kind::TaskPanic: return "A background task panicked: " + detail_;
    case Kind::WriteTimeout: return "A write operation timed out: " + detail_;
    case Kind::WriterUnavailable: return "The WAV writer became unavailable and could not be recovered";
    case Kind::TaskJoinError: return "Task join error: " + detail_;
    case Kind::AckReceiveError: return "Failed to receive ACK from background task: " + detail_;
    case Kind::InternalCommunicationError: return "Internal communication error: " + detail_;
    case Kind::PlayStreamError: return "Audio stream play error: " + detail_;
    case Kind::PauseStreamError: return "Audio stream pause error: " + detail_;
    case Kind::SCKitError: return "ScreenCaptureKit error: " + detail_;
  }
  // Reached only if kind_ holds a value outside the enumerators; it keeps the function from ending
  // without a return.
  return detail_;
}

std::string RecordError::debug() const {
  const std::string_view name = kNames[variant()];
  switch (kind_) {
    // Doubled braces are fmt's escape for literal ones, so the output has a single pair.
    case Kind::IntegrityFailure: return fmt::format("{} {{ reason: {} }}", name, quoted_text(detail_));
    case Kind::TooManyWriteErrors:
      return fmt::format("{} {{ count: {}, max: {} }}", name, count_, max_);
    case Kind::WriterUnavailable: return std::string(name);
    // The remaining kinds differ only in whether audio_ is set: with a device error its own debug
    // form goes in the parentheses, without one the quoted detail does, as in TaskPanic("x").
    default:
      if (audio_) return fmt::format("{}({})", name, audio_->debug_string());
      return fmt::format("{}({})", name, quoted_text(detail_));
  }
}

}  // namespace tavio::app::audio
