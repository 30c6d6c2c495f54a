// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "plugins/quorvelle/quorvelle_manager.h"
// (separate block: the order above matters)
#include <utility>

#include "app/quorvelle/auto_session/creation_attempt.h"
#include "app/quorvelle/auto_session/recording_watcher.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

using ::tavio::quorvelle::DeviceRecordingState;

void set_up_auto_session(std::shared_ptr<AutoSessionManager> manager, shell::AppHandle app) {
  auto device = app.try_state<::tavio::quorvelle::QuorvelleManager>();
  if (!device) {
    TAVIO_WARN(kAutoSessionTarget,
               "[auto_session] QuorvelleManager not available \u2014 skipping setup");
    return;
  }
  auto device_state = device->watch_state();
  auto client = net::HttpClient::create({.total_timeout = kAutoSessionRequestTimeout});
  if (!client) {
    TAVIO_ERROR(kAutoSessionTarget, "[auto_session] Failed to build HTTP client");
    return;
  }
  app.runtime().spawn_detached(
      watch_recordings(std::move(manager), app, std::move(device_state), std::move(*client)),
      "auto session watcher");
  TAVIO_INFO(kAutoSessionTarget, "[auto_session] Background session watcher started");
}

boost::asio::awaitable<void> watch_recordings(std::shared_ptr<AutoSessionManager> manager,
                                              shell::AppHandle app,
                                              ::tavio::quorvelle::DeviceStateWatcher device_state,
                                              net::HttpClient client) {
  bool was_recording = false;
  for (;;) {
    auto changed = co_await device_state.changed();
    if (!changed) {
      TAVIO_DEBUG(kAutoSessionTarget, "[auto_session] Device state channel closed");
      co_return;
    }
    // Copied before anything is awaited; changes during an attempt are not seen one by one,
    // the next pass reads the latest.
    const auto state = device_state.take_latest();
    const bool is_recording = state.recording_state != DeviceRecordingState::Idle;
    if (is_recording && !was_recording) {
      RecordingStart start{state.recording_pre_existing, state.recording_started_at,
                           state.recording_file_name};
      co_await run_creation_attempt(*manager, app, client, std::move(start));
    } else if (!is_recording && was_recording) {
      TAVIO_DEBUG(kAutoSessionTarget,
                  "[auto_session] Recording ended \u2014 clearing pending session");
      auto pending = co_await manager->state.lock();
      pending->pending_session.reset();
    }
    was_recording = is_recording;
  }
}

}  // namespace tavio::app::quorvelle
