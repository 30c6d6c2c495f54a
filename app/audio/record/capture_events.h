#pragma once
// How a running capture tells the UI of a failure (the "ERROR" event with its message and, when
// it has one, its error code) and of its levels ("AUDIO_LEVELS"). Absent (a null pointer) where the capture has no application to
// tell; then failures only reach the log. Emitting never waits and its outcome is ignored.

#include <memory>
#include <optional>
#include <string>

#include "base/audio_levels_event.h"

namespace tavio::app::audio {

class CaptureEvents {
 public:
  virtual ~CaptureEvents() = default;
  virtual void emit_error(std::string message, std::optional<std::string> error_code) = 0;
  virtual void emit_levels(const AudioLevelsEvent& event) = 0;
};

using CaptureEventsPtr = std::shared_ptr<CaptureEvents>;

}  // namespace tavio::app::audio
