#pragma once
// What the start and the stop of an online session reach besides the session itself: the UI's
// events, the device plugin's manager, the sync store and the automatic session manager (each
// may be absent, and each step that needs one is then skipped), where session audio lives, the
// stop's bounds and the HTTP client's options. The program takes them from the application's
// managed state; tests build them from their own parts.

// The device plugin's header first: it names `quorvelle::` from inside tavio::app, which the
// store's namespace below would capture.
#include "plugins/quorvelle/quorvelle_manager.h"
// (separate block: the order above matters)
#include <filesystem>
#include <memory>
#include <optional>

#include "app/session/online_session_events.h"
#include "app/session/online_session_settings.h"
#include "net/http_client.h"
#include "shell/app_handle.h"

namespace tavio::app {

class AutoSessionManager;
namespace quorvelle {
struct QuorvelleSyncState;
}

struct OnlineSessionLinks {
  OnlineSessionEvents events;
  std::shared_ptr<::tavio::quorvelle::QuorvelleManager> device;
  std::shared_ptr<quorvelle::QuorvelleSyncState> sync_store;
  std::shared_ptr<AutoSessionManager> auto_session;
  // Below which the session audio folders are made (none: the temporary folder).
  std::optional<std::filesystem::path> local_data;
  OnlineSessionSettings settings;
  net::ClientOptions http;
};

// Looked up anew on each call: the sync store is registered by the set-up step, after start-up.
OnlineSessionLinks online_session_links(const shell::AppHandle& app,
                                        const OnlineSessionSettings& settings);

// The events of the online session to every window of `app`.
OnlineSessionEvents app_online_session_events(const shell::AppHandle& app);

}  // namespace tavio::app
