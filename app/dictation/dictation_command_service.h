#pragma once
// The dictation commands' share that dictation itself serves: the configuration, whether
// dictation is configured, the cues, stop and cancel. The hot-key front end
// (hotkey::HotkeyDictationCommands) answers the commands and switches dictation on.

#include <memory>

#include "app/dictation/dictation_manager.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/ipc/dictation_commands.h"

namespace tavio::app::dictation {

class DictationCommandService {
 public:
  DictationCommandService(std::shared_ptr<DictationManager> manager,
                          std::shared_ptr<DictationSounds> sounds);

  void play_sound(SoundCue cue);
  void init_audio();

  boost::asio::awaitable<std::expected<void, std::string>> set_config(DictationConfigArgs args);
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> stop(CommandContext ctx);
  boost::asio::awaitable<std::expected<void, std::string>> cancel();
  boost::asio::awaitable<bool> is_configured();

  const std::shared_ptr<DictationManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<DictationManager> manager_;
  std::shared_ptr<DictationSounds> sounds_;
};

// The command's arguments as the configuration they set: base URL and token always present.
DictationConfig config_from_args(DictationConfigArgs args);

}  // namespace tavio::app::dictation
