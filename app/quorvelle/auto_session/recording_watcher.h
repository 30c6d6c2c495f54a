#pragma once
// The automatic session's background watcher. It follows the recorder's published state; when
// the recorder goes from not recording to recording (pausing and resuming are no change) it runs
// one creation attempt, and when the recording ends it drops a pending session nobody took.
// It ends only when the device-state channel closes.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "app/quorvelle/integration_state.h"
#include "net/http_client.h"
#include "shell/app_handle.h"

namespace tavio::quorvelle {
class DeviceStateWatcher;
}

namespace tavio::app::quorvelle {

// The application's set-up step: starts the watcher on the device plugin's state, detached;
// without the device plugin logs a warning and starts nothing.
void set_up_auto_session(std::shared_ptr<AutoSessionManager> manager, shell::AppHandle app);

// The watcher itself, on a receiver of the device state and the client it sends every session
// request with (one request at a time).
boost::asio::awaitable<void> watch_recordings(std::shared_ptr<AutoSessionManager> manager,
                                              shell::AppHandle app,
                                              ::tavio::quorvelle::DeviceStateWatcher device_state,
                                              net::HttpClient client);

}  // namespace tavio::app::quorvelle
