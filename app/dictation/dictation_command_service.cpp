#include "app/dictation/dictation_command_service.h"

#include <fmt/format.h>

#include "base/log.h"

namespace tavio::app::dictation {
namespace {

using boost::asio::awaitable;
constexpr std::string_view kTarget = "app::dictation";

// The hot-key start/stop flow joins these later; until then the commands say so plainly.
constexpr std::string_view kNotBuilt = "is not available in this build";

}  // namespace

DictationConfig config_from_args(DictationConfigArgs args) {
  DictationConfig config;
  config.transcription_base_url = std::move(args.transcription_base_url);
  config.auth_token = std::move(args.auth_token);
  config.languages = std::move(args.languages);
  config.country = std::move(args.country);
  config.user_context = std::move(args.user_context);
  return config;
}

DictationCommandService::DictationCommandService(std::shared_ptr<DictationManager> manager,
                                                 std::shared_ptr<DictationSounds> sounds)
    : manager_(std::move(manager)), sounds_(std::move(sounds)) {}

void DictationCommandService::set_enabled(bool enabled, CommandContext ctx) {
  TAVIO_DEBUG(kTarget, "[Dictation] dictation_set_enabled({}): the hot-key listener {}", enabled,
              kNotBuilt);
  // The first switch-on of the process primes the audio path once.
  if (enabled && !primed_.exchange(true)) spawn_audio_prime(manager_, std::move(ctx.app));
}

void DictationCommandService::set_hotkey(std::vector<std::string>, std::optional<std::string>) {
  TAVIO_DEBUG(kTarget, "[Dictation] dictation_set_hotkey: the hot-key listener {}", kNotBuilt);
}

void DictationCommandService::play_sound(SoundCue cue) { sounds_->play(cue); }

void DictationCommandService::init_audio() { sounds_->init(); }

awaitable<std::expected<void, std::string>> DictationCommandService::set_config(
    DictationConfigArgs args) {
  auto applied = co_await manager_->apply_config(config_from_args(std::move(args)));
  co_return applied;
}

awaitable<std::expected<nlohmann::json, std::string>> DictationCommandService::stop(
    CommandContext ctx) {
  auto stopping = manager_->stop_with_events(std::move(ctx.app));
  auto result = co_await std::move(stopping);
  co_return nlohmann::json(result.serialize());
}

awaitable<std::expected<void, std::string>> DictationCommandService::cancel() {
  auto cancelling = manager_->cancel();
  auto cancelled = co_await std::move(cancelling);
  co_return cancelled;
}

awaitable<bool> DictationCommandService::is_configured() {
  const bool configured = co_await manager_->is_configured();
  co_return configured;
}

}  // namespace tavio::app::dictation
