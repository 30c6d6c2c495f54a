/*
 * Turns an error's kind into a stable code for programs and a sentence for people, then joins the
 * two for logs, with the backend's own description entering only through the sentence.
 */
#include "platform/audio/audio_error.h"

#include <fmt/format.h>

namespace tavio::platform::audio {

// The views point at string literals, so a code stays valid after its error is destroyed.
std::string_view AudioError::code() const {
  switch (kind_) {
    case Kind::device_not_available: return "DEVICE_NOT_AVAILABLE";
    case Kind::stream_device_gone: return "STREAM_DEVICE_GONE";
    case Kind::stream_config_not_supported: return "STREAM_CONFIG_NOT_SUPPORTED";
    case Kind::stream_type_not_supported: return "STREAM_TYPE_NOT_SUPPORTED";
    case Kind::invalid_argument: return "INVALID_ARGUMENT";
    case Kind::stream_id_overflow: return "STREAM_ID_OVERFLOW";
    case Kind::backend_specific: return "BACKEND_SPECIFIC";
  }
  // Reached only when `kind_` holds a value outside the enumerators; without a `default`,
  // compilers can warn about a kind left out above.
  return "UNKNOWN";
}

std::string AudioError::message() const {
  switch (kind_) {
    case Kind::device_not_available:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case Kind::stream_device_gone:
      return "the device associated with the stream is no longer available";
    case Kind::stream_config_not_supported:
      return "The requested stream configuration is not supported by the device.";
    case Kind::stream_type_not_supported:
      return "The requested stream type is not supported by the device.";
    case Kind::invalid_argument:
      return "The requested device does not support this capability (invalid argument)";
    case Kind::stream_id_overflow:
      return "Adding a new stream ID would cause an overflow";
    case Kind::backend_specific:
      // An empty description leaves just the prefix, ending in a colon and a space.
      return "A backend-specific error has occurred: " + description_;
  }
  return {};
}

std::string AudioError::debug_string() const {
  // Doubled braces print as single ones, giving for example INVALID_ARGUMENT { message: "…" }.
  return fmt::format("{} {{ message: \"{}\" }}", code(), message());
}

}  // namespace tavio::platform::audio
