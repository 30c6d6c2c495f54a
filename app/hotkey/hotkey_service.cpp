#include "app/hotkey/hotkey_service.h"

#include <fmt/ranges.h>

#include "app/dictation/dictation_command_service.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/widget/widget_controller.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::hotkey {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kHotkeyServiceTarget = "app::global_hotkey";

awaitable<void> stop_dictation_task(std::shared_ptr<dictation::DictationManager> manager,
                                    shell::AppHandle app) {
  auto stopping = manager->stop_with_events(std::move(app));
  (void)co_await std::move(stopping);
}

awaitable<void> escape_cancel_task(std::shared_ptr<dictation::DictationManager> manager) {
  auto cancelling = manager->cancel();
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled) TAVIO_ERROR(kHotkeyServiceTarget, "[Dictation] Escape cancel failed: {}", cancelled.error());
}

}  // namespace

// The dictation the hot-key threads drive, with the application handle the first switch-on
// brings.
class HotkeyService::ManagerDictation final : public HotkeyDictation {
 public:
  ManagerDictation(std::shared_ptr<dictation::DictationManager> manager,
                   std::shared_ptr<dictation::DictationSounds> sounds,
                   std::shared_ptr<widget::WidgetController> widget)
      : manager_(std::move(manager)), sounds_(std::move(sounds)), widget_(std::move(widget)) {}

  void bind(const shell::AppHandle& app) {
    std::lock_guard lock(mutex_);
    app_ = app;
  }
  void on_widget_shown(std::function<void()> f) { widget_shown_ = std::move(f); }

  std::uint8_t pipeline_state() override {
    return static_cast<std::uint8_t>(manager_->pipeline_state());
  }
  bool widget_content_ready() override { return widget_ && widget_->content_ready(); }
  std::expected<void, std::string> runtime() override {
    auto rt = manager_->services().runtime();
    if (!rt) return std::unexpected(rt.error());
    return {};
  }
  std::expected<DictationIds, std::string> start_and_wait() override {
    auto rt = manager_->services().runtime();
    if (!rt) return std::unexpected(rt.error());
    return (*rt)->block_on(manager_->start(app()));
  }
  void spawn_stop() override {
    if (auto rt = manager_->services().runtime()) {
      (*rt)->spawn_detached(stop_dictation_task(manager_, app()), "hotkey-stop");
    }
  }
  void spawn_cancel() override {
    if (auto rt = manager_->services().runtime()) {
      (*rt)->spawn_detached(escape_cancel_task(manager_), "hotkey-escape-cancel");
    }
  }
  std::optional<DictationIds> current_ids() override {
    return manager_->get_current_dictation_ids();
  }
  void play(SoundCue cue) override {
    if (sounds_) sounds_->play(cue);
  }
  void show_widget() override {
    if (widget_) widget_->show(app());
    if (widget_shown_) widget_shown_();
  }
  std::expected<void, std::string> emit(std::string_view event, nlohmann::json payload) override {
    auto sent = app().emit(event, std::move(payload));
    if (!sent) return std::unexpected(sent.error().message());
    return {};
  }

 private:
  shell::AppHandle app() {
    std::lock_guard lock(mutex_);
    return *app_;
  }

  std::shared_ptr<dictation::DictationManager> manager_;
  std::shared_ptr<dictation::DictationSounds> sounds_;
  std::shared_ptr<widget::WidgetController> widget_;
  std::function<void()> widget_shown_;
  std::mutex mutex_;
  std::optional<shell::AppHandle> app_;
};

HotkeyService::HotkeyService(Parts parts) : parts_(std::move(parts)) {
  dictation_ = std::make_shared<ManagerDictation>(parts_.manager, parts_.sounds, parts_.widget);
  auto widget = parts_.widget;
  listener_ = std::make_shared<HotkeyListener>(
      parts_.keyboard, dictation_, [widget] { return widget && widget->visible(); },
      parts_.listener);
  // Escape is held back only while the widget shows.
  dictation_->on_widget_shown([weak = std::weak_ptr<HotkeyListener>(listener_)] {
    if (auto listener = weak.lock()) listener->refresh_grab_plan();
  });
}

HotkeyService::~HotkeyService() = default;

void HotkeyService::clear_captured_modifiers() { listener_->hook_state().captured_modifiers = 0; }

void HotkeyService::set_capturing(bool on) {
  listener_->hook_state().key_capture_active = on;
  listener_->refresh_grab_plan();
}

bool HotkeyService::set_enabled(bool enabled, const shell::AppHandle& app) {
  listener_->listener_state().dictation_enabled = enabled;
  if (!enabled || switched_on_.exchange(true)) {
    listener_->refresh_grab_plan();
    return false;
  }
  TAVIO_INFO(kHotkeyServiceTarget, "[Dictation] dictation_set_enabled: initializing hotkey listener and audio");
  dictation_->bind(app);
  if (parts_.widget) parts_.widget->start_widget_warmup(app);
  listener_->start();
  return true;
}

void HotkeyService::set_hotkey(const std::vector<std::string>& modifiers,
                               const std::optional<std::string>& key) {
  TAVIO_INFO(kHotkeyServiceTarget, "[Dictation] dictation_set_hotkey: modifiers={}, key={}",
             fmt::format("{}", modifiers), key ? *key : std::string("None"));
  listener_->combo().set(modifiers, key);
  listener_->refresh_grab_plan();
}

void HotkeyService::stop_at_exit() {
  listener_->stop();
  if (parts_.widget) parts_.widget->abort_widget_task();
  // The hook's threads wake at once on the stop; the process should not end under them.
  (void)listener_->wait_threads_ended(std::chrono::seconds(2));
}

HotkeyDictationCommands::HotkeyDictationCommands(
    std::shared_ptr<dictation::DictationCommandService> inner,
    std::shared_ptr<HotkeyService> hotkey)
    : inner_(std::move(inner)), hotkey_(std::move(hotkey)) {}

void HotkeyDictationCommands::set_enabled(bool enabled, CommandContext ctx) {
  // The focus events tell where the focus is in applications whose tree hides it; they count
  // only from when they are followed, so from the moment dictation can be used.
  if (enabled && inner_->manager()) inner_->manager()->follow_focus();
  if (hotkey_->set_enabled(enabled, ctx.app)) {
    inner_->init_audio();
    dictation::spawn_audio_prime(inner_->manager(), std::move(ctx.app));
  }
}

void HotkeyDictationCommands::set_hotkey(std::vector<std::string> modifiers,
                                         std::optional<std::string> key) {
  hotkey_->set_hotkey(modifiers, key);
}

void HotkeyDictationCommands::play_sound(SoundCue cue) { inner_->play_sound(cue); }
void HotkeyDictationCommands::init_audio() { inner_->init_audio(); }

awaitable<std::expected<void, std::string>> HotkeyDictationCommands::set_config(
    DictationConfigArgs args) {
  return inner_->set_config(std::move(args));
}

awaitable<std::expected<nlohmann::json, std::string>> HotkeyDictationCommands::stop(
    CommandContext ctx) {
  return inner_->stop(std::move(ctx));
}

awaitable<std::expected<void, std::string>> HotkeyDictationCommands::cancel() {
  return inner_->cancel();
}

awaitable<bool> HotkeyDictationCommands::is_configured() { return inner_->is_configured(); }

}  // namespace tavio::app::hotkey
