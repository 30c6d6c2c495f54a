#pragma once
// A failed recorder operation: the capture pipeline's error (its code reaches the UI) or a
// plain message ("Recording already started", a file write, a process that has gone).

#include <string>
#include <variant>

#include "app/audio/record/record_error.h"

namespace tavio::app::audio {

class RecorderError {
 public:
  RecorderError(RecordError error) : value_(std::move(error)) {}  // NOLINT: a capture error is one
  explicit RecorderError(std::string message) : value_(std::move(message)) {}

  // The display text.
  std::string message() const;
  // The capture error, when it is one.
  const RecordError* record_error() const { return std::get_if<RecordError>(&value_); }

  friend bool operator==(const RecorderError&, const RecorderError&) = default;

 private:
  std::variant<RecordError, std::string> value_;
};

}  // namespace tavio::app::audio
