#include "app/ipc/capture_error_events.h"

#include "app/ipc/ipc_response.h"

#include <nlohmann/json.hpp>

namespace tavio::app {

namespace {

class AppCaptureEvents final : public audio::CaptureEvents {
 public:
  explicit AppCaptureEvents(shell::AppHandle app) : app_(std::move(app)) {}
  void emit_error(std::string message, std::optional<std::string> error_code) override {
    // The outcome is not looked at: a closed application has nobody to tell.
    (void)app_.emit("ERROR", to_json(IpcError{std::move(message), std::move(error_code)}));
  }
  void emit_levels(const AudioLevelsEvent& event) override {
    (void)app_.emit(kAudioLevelsEventName, nlohmann::json(tavio::to_json(event)));
  }

 private:
  shell::AppHandle app_;
};

}  // namespace

audio::CaptureEventsPtr capture_events_for(shell::AppHandle app) {
  return std::make_shared<AppCaptureEvents>(std::move(app));
}

audio::CaptureApp capture_app_for(const shell::AppHandle& app) {
  audio::CaptureApp capture;
  capture.backend = app.try_state<audio::CaptureBackend>();
  capture.processes = app.try_state<audio::AudioSessionProcesses>();
  capture.events = capture_events_for(app);
  return capture;
}

}  // namespace tavio::app
