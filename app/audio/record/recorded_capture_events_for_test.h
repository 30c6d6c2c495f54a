/*
 * Errors and level events go into two lists behind one mutex, so a test may read them while a
 * capture on another thread is still emitting.
 */
#pragma once
// Test double: keeps every "ERROR" and "AUDIO_LEVELS" a capture emits.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/record/capture_events.h"

namespace tavio::app::audio {

class RecordedCaptureEvents final : public CaptureEvents {
 public:
  struct Emitted {
    std::string message;
    std::optional<std::string> error_code;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };
  void emit_error(std::string message, std::optional<std::string> error_code) override {
    std::lock_guard lock(mu_);
    emitted_.push_back({std::move(message), std::move(error_code)});
  }
  // Returns a copy made under the lock; a reference would be read after the lock was released.
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  void emit_levels(const AudioLevelsEvent& event) override {
    std::lock_guard lock(mu_);
    levels_.push_back(event);
  }
  std::vector<AudioLevelsEvent> levels() const {
    std::lock_guard lock(mu_);
    return levels_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<Emitted> emitted_;
  std::vector<AudioLevelsEvent> levels_;
};

}  // namespace tavio::app::audio
