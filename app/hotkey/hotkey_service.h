#pragma once
// The hot key as the program runs it: the listener over the desktop's keyboard, the dictation
// it drives (through the dictation manager, the cue player and the widget), the chord capture
// switches of the settings page, and the dictation commands with the hot-key side of switching
// dictation on and setting the chord.

#include <memory>
#include <mutex>
#include <optional>

#include "app/hotkey/hotkey_listener.h"
#include "app/ipc/dictation_commands.h"
#include "app/ipc/hotkey_widget_controls.h"
#include "shell/app_handle.h"

namespace tavio::app::dictation {
class DictationManager;
class DictationSounds;
class DictationCommandService;
}  // namespace tavio::app::dictation

namespace tavio::app::widget {
class WidgetController;
}

namespace tavio::app::hotkey {

class HotkeyService final : public ChordCapture {
 public:
  struct Parts {
    std::shared_ptr<dictation::DictationManager> manager;
    std::shared_ptr<dictation::DictationSounds> sounds;
    std::shared_ptr<widget::WidgetController> widget;
    std::function<std::shared_ptr<platform::keyboard::KeyboardPlatform>()> keyboard;
    ListenerOptions listener;
  };
  explicit HotkeyService(Parts parts);
  ~HotkeyService() override;

  void clear_captured_modifiers() override;
  void set_capturing(bool on) override;

  // DICTATION_ENABLED; true when this was the first switch-on of the process, which warms the
  // widget up and starts the listener.
  bool set_enabled(bool enabled, const shell::AppHandle& app);
  void set_hotkey(const std::vector<std::string>& modifiers, const std::optional<std::string>& key);
  // At exit: the listener stops and the widget's topmost keeper ends.
  void stop_at_exit();

  HotkeyListener& listener() { return *listener_; }

  class ManagerDictation;

 private:
  Parts parts_;
  std::shared_ptr<ManagerDictation> dictation_;
  std::shared_ptr<HotkeyListener> listener_;
  std::atomic<bool> switched_on_{false};
};

// The dictation commands, with the hot key's share of "dictation_set_enabled" and
// "dictation_set_hotkey"; the rest is the dictation service's.
class HotkeyDictationCommands final : public DictationCommands {
 public:
  HotkeyDictationCommands(std::shared_ptr<dictation::DictationCommandService> inner,
                          std::shared_ptr<HotkeyService> hotkey);

  void set_enabled(bool enabled, CommandContext ctx) override;
  void set_hotkey(std::vector<std::string> modifiers, std::optional<std::string> key) override;
  void play_sound(SoundCue cue) override;
  void init_audio() override;
  boost::asio::awaitable<std::expected<void, std::string>> set_config(
      DictationConfigArgs args) override;
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> stop(
      CommandContext ctx) override;
  boost::asio::awaitable<std::expected<void, std::string>> cancel() override;
  boost::asio::awaitable<bool> is_configured() override;

 private:
  std::shared_ptr<dictation::DictationCommandService> inner_;
  std::shared_ptr<HotkeyService> hotkey_;
};

}  // namespace tavio::app::hotkey
