#include "app/session/audio_handoff.h"

#include "app/session/audio_relay.h"
#include "app/session/online_session_links.h"
#include "app/session/online_session_start.h"
#include "base/log.h"
#include "plugins/quorvelle/quorvelle_manager.h"
#include "runtime/runtime.h"

namespace tavio::app {

void wire_device_audio_handoff(const shell::AppHandle& app) {
  auto session = app.try_state<QuorvelleOnlineSession>();
  if (!session) return;
  auto device = app.try_state<::tavio::quorvelle::QuorvelleManager>();
  if (!device) {
    TAVIO_INFO("app::session::online_session",
               "Quorvelle plugin not available; audio handoff skipped");
    return;
  }
  app.runtime().spawn_detached(
      run_audio_relay(app_online_session_events(app), device->raw_audio_receiver(), *session),
      "online_session audio relay");
  app.runtime().spawn_detached(capture_recording_filename(device->watch_state(), *session),
                               "online_session file name capture");
  TAVIO_INFO("app::session::online_session",
             "online_session: device audio hand-off wired (audio level relay and recording "
             "file-name watcher started)");
}

}  // namespace tavio::app
