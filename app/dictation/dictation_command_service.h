#pragma once
// The dictation commands' service: the configuration, whether dictation is configured, the
// cues, stop and cancel, and the one audio prime at the first switch-on. The hot-key listener
// is not part of this service yet.

#include <atomic>
#include <memory>

#include "app/dictation/dictation_manager.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/ipc/dictation_commands.h"

namespace tavio::app::dictation {

class DictationCommandService final : public DictationCommands {
 public:
  DictationCommandService(std::shared_ptr<DictationManager> manager,
                          std::shared_ptr<DictationSounds> sounds);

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

  const std::shared_ptr<DictationManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<DictationManager> manager_;
  std::shared_ptr<DictationSounds> sounds_;
  std::atomic<bool> primed_{false};
};

// The command's arguments as the configuration they set: base URL and token always present.
DictationConfig config_from_args(DictationConfigArgs args);

}  // namespace tavio::app::dictation
