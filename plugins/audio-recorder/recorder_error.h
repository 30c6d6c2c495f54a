#pragma once
// The one error type of the audio recorder plugin. Its display text is what the UI gets (as a
// bare JSON string) and what log lines show; the debug form names the variant.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavio::audio_recorder {

class RecorderError {
 public:
  enum class Kind : std::uint8_t {
    DeviceNotFound,
    PermissionDenied,
    InitializationFailed,
    AlreadyRunning,
    NotRunning,
    InvalidConfiguration,
    ProcessingError,
    AudioBackendError,
    ChannelError,
    IoError,
    EncodingFailed,
    ChannelClosed,
  };

  static RecorderError device_not_found(std::string id) {
    return {Kind::DeviceNotFound, std::move(id)};
  }
  static RecorderError permission_denied() { return {Kind::PermissionDenied, {}}; }
  static RecorderError initialization_failed(std::string text) {
    return {Kind::InitializationFailed, std::move(text)};
  }
  static RecorderError already_running() { return {Kind::AlreadyRunning, {}}; }
  static RecorderError not_running() { return {Kind::NotRunning, {}}; }
  static RecorderError invalid_configuration(std::string text) {
    return {Kind::InvalidConfiguration, std::move(text)};
  }
  static RecorderError processing_error(std::string text) {
    return {Kind::ProcessingError, std::move(text)};
  }
  static RecorderError audio_backend(std::string text) {
    return {Kind::AudioBackendError, std::move(text)};
  }
  static RecorderError channel_error(std::string text) {
    return {Kind::ChannelError, std::move(text)};
  }
  static RecorderError io_error(std::string text) { return {Kind::IoError, std::move(text)}; }
  static RecorderError encoding_failed(std::string text) {
    return {Kind::EncodingFailed, std::move(text)};
  }
  static RecorderError channel_closed() { return {Kind::ChannelClosed, {}}; }

  Kind kind() const { return kind_; }
  // The variant's text; empty for the four variants that carry none.
  const std::string& payload() const { return payload_; }
  // "Audio device not found: mic-1", "Stream is already running", ...
  std::string message() const;
  // DeviceNotFound("mic-1"), AlreadyRunning, ...
  std::string debug() const;

  friend bool operator==(const RecorderError&, const RecorderError&) = default;

 private:
  RecorderError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

std::string_view kind_name(RecorderError::Kind kind);

}  // namespace tavio::audio_recorder
