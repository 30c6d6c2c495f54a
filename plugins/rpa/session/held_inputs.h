#pragma once
// Mouse buttons and keys that automation commands left pressed: a button pressed by
// "mouse_button" down, a key for the length of a "hold_key". Destroying the session and leaving
// the program release them, so a user never gets a desktop with a stuck button or key.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uia/input_driver.h"

namespace tavio::rpa {

class HeldInputs {
 public:
  void pressed(platform::uia::MouseButton button);
  void released(platform::uia::MouseButton button);
  void pressed(const platform::uia::Key& key);
  void released(const platform::uia::Key& key);

  // Releases everything still recorded through one driver of `device` and forgets it. Returns
  // how many buttons and keys were released; failures are logged, not reported.
  int release_all(platform::uia::InputDevice& device);
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::uia::MouseButton> buttons_;
  std::vector<platform::uia::Key> keys_;
};

}  // namespace tavio::rpa
