// The dictation commands and the two chord-capture switches: plain answers.

#include <utility>

#include "app/ipc/command_answers.h"
#include "app/ipc/command_args.h"
#include "app/ipc/command_table.h"
#include "app/ipc/dictation_commands.h"
#include "app/ipc/hotkey_widget_controls.h"
#include "plugins/audio-recorder/dictation/dictation_input_choice.h"

namespace tavio::app::detail {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kDictation = "Dictation";
constexpr std::string_view kInputDevice = "Dictation input device selection";
constexpr std::string_view kHotkey = "Hot-key chord capture";

std::optional<SoundCue> sound_cue(std::string_view name) {
  if (name == "start") return SoundCue::start;
  if (name == "stop") return SoundCue::stop;
  if (name == "error") return SoundCue::error;
  return std::nullopt;
}

void dictation_set_enabled(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  auto ctx = args.context();
  auto enabled = args.boolean("enabled");
  if (!enabled) return reject(call, enabled.error());
  if (!services.dictation) return reject(call, unavailable(kDictation));
  services.dictation->set_enabled(*enabled, std::move(ctx));
  call.resolve(nullptr);
}

void dictation_set_hotkey(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  auto modifiers = args.text_list("modifiers");
  if (!modifiers) return reject(call, modifiers.error());
  auto key = args.optional_text("key");
  if (!key) return reject(call, key.error());
  if (!services.dictation) return reject(call, unavailable(kDictation));
  services.dictation->set_hotkey(std::move(*modifiers), std::move(*key));
  call.resolve(nullptr);
}

void dictation_play_sound(shell::Call& call, const AppCommandServices& services) {
  CommandArgs args(call, services.states);
  auto sound_type = args.text("soundType");
  if (!sound_type) return reject(call, sound_type.error());
  auto cue = sound_cue(*sound_type);
  if (!cue) {
    return reject(call, "Invalid sound type: " + *sound_type + ". Use 'start', 'stop', or 'error'");
  }
  if (!services.dictation) return reject(call, unavailable(kDictation));
  services.dictation->play_sound(*cue);
  call.resolve(nullptr);
}

void dictation_init_audio(shell::Call& call, const AppCommandServices& services) {
  if (!services.dictation) return reject(call, unavailable(kDictation));
  services.dictation->init_audio();
  call.resolve(nullptr);
}

// No restart dialog exists on this platform.
void dictation_show_restart_dialog(shell::Call& call, const AppCommandServices&) {
  call.resolve(false);
}

void dictation_start_key_recording(shell::Call& call, const AppCommandServices& services) {
  if (!services.chord_capture) return reject(call, unavailable(kHotkey));
  // The mask is cleared first so the hook never captures on top of an old chord.
  services.chord_capture->clear_captured_modifiers();
  services.chord_capture->set_capturing(true);
  call.resolve(nullptr);
}

void dictation_stop_key_recording(shell::Call& call, const AppCommandServices& services) {
  if (!services.chord_capture) return reject(call, unavailable(kHotkey));
  services.chord_capture->set_capturing(false);
  call.resolve(nullptr);
}

awaitable<void> dictation_set_config(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  DictationConfigArgs config;
  auto base_url = args.text("transcriptionBaseUrl");
  if (!base_url) co_return reject(call, base_url.error());
  config.transcription_base_url = std::move(*base_url);
  auto token = args.text("authToken");
  if (!token) co_return reject(call, token.error());
  config.auth_token = std::move(*token);
  auto languages = args.text_list("languages");
  if (!languages) co_return reject(call, languages.error());
  config.languages = std::move(*languages);
  auto country = args.optional_text("country");
  if (!country) co_return reject(call, country.error());
  config.country = std::move(*country);
  auto user_context = args.optional_record<UserContext>("userContext");
  if (!user_context) co_return reject(call, user_context.error());
  config.user_context = std::move(*user_context);
  if (!services->dictation) co_return reject(call, unavailable(kDictation));
  auto pending = services->dictation->set_config(std::move(config));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> dictation_set_input_device(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto device_name = args.optional_text("deviceName");
  if (!device_name) co_return reject(call, device_name.error());
  if (!services->dictation_input) co_return reject(call, unavailable(kInputDevice));
  auto pending = services->dictation_input->select(std::move(*device_name));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> dictation_cancel(shell::Call call, ServicesPtr services) {
  if (!services->dictation) co_return reject(call, unavailable(kDictation));
  auto pending = services->dictation->cancel();
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> dictation_stop(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto ctx = args.context();
  if (!services->dictation) co_return reject(call, unavailable(kDictation));
  auto pending = services->dictation->stop(std::move(ctx));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> dictation_is_configured(shell::Call call, ServicesPtr services) {
  if (!services->dictation) co_return reject(call, unavailable(kDictation));
  auto pending = services->dictation->is_configured();
  bool configured = co_await std::move(pending);
  call.resolve(configured);
}

}  // namespace

void add_dictation_commands(CommandTable& t) {
  t.sync("dictation_set_enabled", &dictation_set_enabled);
  t.task("dictation_set_config", &dictation_set_config);
  t.task("dictation_set_input_device", &dictation_set_input_device);
  t.task("dictation_cancel", &dictation_cancel);
  t.task("dictation_stop", &dictation_stop);
  t.sync("dictation_play_sound", &dictation_play_sound);
  t.sync("dictation_init_audio", &dictation_init_audio);
  t.sync("dictation_show_restart_dialog", &dictation_show_restart_dialog);
  t.sync("dictation_set_hotkey", &dictation_set_hotkey);
  t.task("dictation_is_configured", &dictation_is_configured);
  t.sync("dictation_start_key_recording", &dictation_start_key_recording);
  t.sync("dictation_stop_key_recording", &dictation_stop_key_recording);
}

}  // namespace tavio::app::detail
