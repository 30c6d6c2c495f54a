#pragma once
// Synthetic key presses for the snap-layout shortcut. The desktop backend types through the UI
// automation layer's input device (XTest on X11); the recording backend keeps what would have
// been typed, for tests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/uia/input_driver.h"

namespace tavio::app {

// Key identifiers as the layout shortcut names them.
enum class SyntheticKey : std::uint8_t { left_win = 0x5B, z = 0x5A, alt = 0x12 };

class SyntheticKeyboard {
 public:
  virtual ~SyntheticKeyboard() = default;
  // Results are not reported: the shortcut is sent as a best effort.
  virtual void key(SyntheticKey key, bool down) = 0;
  // Blocks the calling thread (the blocking pool's).
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

std::unique_ptr<SyntheticKeyboard> make_xtest_keyboard();
// The keys through any synthetic-input device (a simulated one in tests).
std::unique_ptr<SyntheticKeyboard> make_device_keyboard(
    std::shared_ptr<platform::uia::InputDevice> device);

class RecordingKeyboard final : public SyntheticKeyboard {
 public:
  struct Key {
    SyntheticKey key;
    bool down;
    bool operator==(const Key&) const = default;
  };
  using Step = std::variant<Key, std::chrono::milliseconds>;

  void key(SyntheticKey key, bool down) override {
    std::lock_guard lock(mutex_);
    steps_.push_back(Key{key, down});
  }
  void pause(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    steps_.push_back(duration);
  }
  std::vector<Step> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

// Win down, Z down, Z up, Win up, 50 ms, Alt down, Alt up.
void send_snap_layout_shortcut(SyntheticKeyboard& keyboard);

}  // namespace tavio::app
