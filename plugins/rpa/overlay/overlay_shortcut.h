#pragma once
// The overlay's global shortcut, Control+Shift+H, on the desktop's keyboard hook: a thread of
// its own pumps the hook and calls `pressed` for each press (never for the release). The H of
// the shortcut is held back from the focused application; every other key passes.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/app_handle.h"

namespace tavio::platform::keyboard {
class KeyboardPlatform;
class StopEvent;
}  // namespace tavio::platform::keyboard

namespace tavio::rpa {

inline constexpr std::string_view kOverlayShortcut = "CmdOrCtrl+Shift+H";

class OverlayShortcut {
 public:
  // Once the hook is installed; the error is why it could not be.
  static std::expected<std::unique_ptr<OverlayShortcut>, std::string> start(
      std::shared_ptr<platform::keyboard::KeyboardPlatform> keyboard,
      std::function<void()> pressed);
  ~OverlayShortcut();
  OverlayShortcut(const OverlayShortcut&) = delete;
  OverlayShortcut& operator=(const OverlayShortcut&) = delete;

  // Removes the hook and ends the thread. Idempotent.
  void stop();

 private:
  OverlayShortcut() = default;

  std::shared_ptr<platform::keyboard::StopEvent> stop_;
  std::thread thread_;
};

using KeyboardFactory = std::function<std::shared_ptr<platform::keyboard::KeyboardPlatform>()>;

// Managed state: where the shortcut's keyboard comes from, and the running shortcut.
struct OverlayShortcutState {
  KeyboardFactory keyboard;
  std::mutex mutex;
  std::unique_ptr<OverlayShortcut> running;
};

// At application ready: the shortcut toggles the overlay on the main thread. Start-up goes on
// without it when the keyboard cannot be hooked.
void register_overlay_shortcut(const shell::AppHandle& app);
// First thing at exit.
void unregister_overlay_shortcut(const shell::AppHandle& app);

}  // namespace tavio::rpa
