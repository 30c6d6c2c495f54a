#pragma once
// The error of every audio host operation. Each kind has a fixed display text (the one the
// UI shows) and an upper-case code; only a backend-specific error carries its own words.

#include <string>
#include <string_view>

namespace tavio::platform::audio {

class AudioError {
 public:
  enum class Kind {
    // A device (or a device a stream is being built on) is gone.
    device_not_available,
    // play/pause on a stream whose device is gone.
    stream_device_gone,
    stream_config_not_supported,
    // A default configuration asked of the wrong direction.
    stream_type_not_supported,
    invalid_argument,
    stream_id_overflow,
    backend_specific,
  };

  static AudioError device_not_available() { return AudioError(Kind::device_not_available, {}); }
  static AudioError stream_device_gone() { return AudioError(Kind::stream_device_gone, {}); }
  static AudioError stream_config_not_supported() {
    return AudioError(Kind::stream_config_not_supported, {});
  }
  static AudioError stream_type_not_supported() {
    return AudioError(Kind::stream_type_not_supported, {});
  }
  static AudioError invalid_argument() { return AudioError(Kind::invalid_argument, {}); }
  static AudioError stream_id_overflow() { return AudioError(Kind::stream_id_overflow, {}); }
  static AudioError backend(std::string description) {
    return AudioError(Kind::backend_specific, std::move(description));
  }

  Kind kind() const { return kind_; }
  // The backend's own words; empty for every other kind.
  const std::string& description() const { return description_; }
  std::string_view code() const;
  // The display text.
  std::string message() const;
  // Kind and text together, for log lines that want the error's full form.
  std::string debug_string() const;

  friend bool operator==(const AudioError&, const AudioError&) = default;

 private:
  AudioError(Kind kind, std::string description)
      : kind_(kind), description_(std::move(description)) {}
  Kind kind_;
  std::string description_;
};

}  // namespace tavio::platform::audio
