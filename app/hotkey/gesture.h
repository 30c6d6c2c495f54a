#pragma once
// The chord's gesture as the worker and the recording thread share it: held to talk, tapped
// twice for hands-free. HotkeyRecordingState and the messages to the recording thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tavio::app::hotkey {

enum class RecordingThreadMessage : std::uint8_t {
  StartRecording = 0,
  TapReleased = 1,
  DoubleTapConfirmed = 2,
  HoldReleased = 3,
  StopHandsfree = 4,
};

enum class RecordingPhase : std::uint8_t { Idle = 0, Holding = 1, AwaitingSecondTap = 2, Handsfree = 3 };

// A press held this long or longer is a hold; shorter is a tap.
inline constexpr std::chrono::nanoseconds kHoldThreshold = std::chrono::milliseconds(400);
// How long after a tap a second press still counts as its double.
inline constexpr std::chrono::milliseconds kDoubleTapWindow{400};

struct HotkeyRecordingState {
  std::mutex mutex;
  bool chord_down = false;
  std::optional<std::chrono::steady_clock::time_point> pressed_at;
  RecordingPhase phase = RecordingPhase::Idle;

  void reset_phase() {
    std::lock_guard lock(mutex);
    phase = RecordingPhase::Idle;
  }
  RecordingPhase current_phase() {
    std::lock_guard lock(mutex);
    return phase;
  }
};

}  // namespace tavio::app::hotkey
