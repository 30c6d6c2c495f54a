/*
 * Ties an online session to the running application: events leave through the app handle, and the
 * device manager, sync store and automatic session manager come from its managed state.
 */
#include "app/session/online_session_links.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/utils/data_folders.h"
#include "plugins/quorvelle/quorvelle_manager.h"

namespace tavio::app {

OnlineSessionEvents app_online_session_events(const shell::AppHandle& app) {
  // The handle is captured by value, so the sink does not depend on the caller's reference.
  // Converting to nlohmann::json sorts the keys by name, dropping the payload's insertion order.
  return OnlineSessionEvents([app](std::string_view event, const nlohmann::ordered_json& payload) {
    (void)app.emit(event, nlohmann::json(payload));
  });
}

OnlineSessionLinks online_session_links(const shell::AppHandle& app,
                                        const OnlineSessionSettings& settings) {
  return OnlineSessionLinks{.events = app_online_session_events(app),
                            .device = app.try_state<::tavio::quorvelle::QuorvelleManager>(),
                            .sync_store = app.try_state<quorvelle::QuorvelleSyncState>(),
                            .auto_session = app.try_state<AutoSessionManager>(),
                            .local_data = local_data_folder(),
                            .settings = settings,
                            .http = {}};
}

}  // namespace tavio::app
