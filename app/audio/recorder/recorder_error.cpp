/*
 * Turns a RecorderError into display text, whichever of the two alternatives it holds.
 */
#include "app/audio/recorder/recorder_error.h"

namespace tavio::app::audio {

std::string RecorderError::message() const {
  if (const auto* error = std::get_if<RecordError>(&value_)) return error->message();
  return std::get<std::string>(value_);
}

}  // namespace tavio::app::audio
