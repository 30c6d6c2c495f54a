/*
 * Turns a RecorderError into text in two forms, one to display and one for diagnosis. The display
 * form has its own switch over the kind, while the debug form joins the kind's name with the
 * quoted payload when the kind carries one. A new kind therefore needs a case in both switches and
 * a decision in carries_payload.
 */
#include "plugins/audio-recorder/recorder_error.h"

#include "base/quoted_text.h"

namespace tavio::audio_recorder {

std::string_view kind_name(RecorderError::Kind kind) {
  using K = RecorderError::Kind;
  switch (kind) {
    case K::DeviceNotFound:
      return "DeviceNotFound";
    case K::PermissionDenied:
      return "PermissionDenied";
    case K::InitializationFailed:
      return "InitializationFailed";
    case K::AlreadyRunning:
      return "AlreadyRunning";
    case K::NotRunning:
      return "NotRunning";
    case K::InvalidConfiguration:
      return "InvalidConfiguration";
    case K::ProcessingError:
      return "ProcessingError";
    case K::AudioBackendError:
      return "AudioBackendError";
    case K::ChannelError:
      return "ChannelError";
    case K::IoError:
      return "IoError";
    case K::EncodingFailed:
      return "EncodingFailed";
    case K::ChannelClosed:
      return "ChannelClosed";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. With no default
  // label, compilers that warn about unhandled enumerators can point at a missing case.
  return "Unknown";
}

namespace {

// Works by exclusion, so a kind not named here counts as carrying text. The answer depends on the
// kind alone: an empty payload still prints, as in DeviceNotFound("").
bool carries_payload(RecorderError::Kind kind) {
  using K = RecorderError::Kind;
  return kind != K::PermissionDenied && kind != K::AlreadyRunning && kind != K::NotRunning &&
         kind != K::ChannelClosed;
}

}  // namespace

std::string RecorderError::message() const {
  switch (kind_) {
    case Kind::DeviceNotFound:
      return "Audio device not found: " + payload_;
    case Kind::PermissionDenied:
      return "Microphone permission denied";
    case Kind::InitializationFailed:
      return "Failed to initialize audio stream: " + payload_;
    case Kind::AlreadyRunning:
      return "Stream is already running";
    case Kind::NotRunning:
      return "Stream is not running";
    case Kind::InvalidConfiguration:
      return "Invalid stream configuration: " + payload_;
    case Kind::ProcessingError:
      return "Audio processing error: " + payload_;
    case Kind::AudioBackendError:
      return "Audio host error: " + payload_;
    case Kind::ChannelError:
      return "Channel error: " + payload_;
    case Kind::IoError:
      return "I/O error: " + payload_;
    case Kind::EncodingFailed:
      return "Audio encoding failed: " + payload_;
    case Kind::ChannelClosed:
      return "Recorder channel closed";
  }
  return payload_;
}

std::string RecorderError::debug() const {
  std::string out(kind_name(kind_));
  if (carries_payload(kind_)) out += "(" + quoted_text(payload_) + ")";
  return out;
}

}  // namespace tavio::audio_recorder
