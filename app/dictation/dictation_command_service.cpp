/*
 * Forwards the dictation commands: cues go to the shared sounds, the rest to the shared manager,
 * which holds the pipeline's state. The awaitable methods are lazy: nothing runs until the caller
 * awaits them, and this object must outlive that wait, since their bodies read manager_. Errors
 * from the manager are passed on unchanged.
 */
#include "app/dictation/dictation_command_service.h"

#include <fmt/format.h>

#include "base/log.h"

namespace tavio::app::dictation {
namespace {

using boost::asio::awaitable;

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
  // An nlohmann::json object sorts its keys by name, so a success is listed here as durationMs,
  // text, type, whatever order serialize() wrote them in. Readers must go by key, not by position.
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
