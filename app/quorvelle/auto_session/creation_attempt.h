#pragma once
// One automatic-session attempt for a recording the recorder just started: the reasons to stay
// out (a recording that was running before the app connected, a live online session, an open
// session page, a session already pending), the credentials (asking the UI and waiting up to
// 30 s when there are none), then one session request. A new session becomes the pending one
// and is announced; a 401 drops the credentials so the next recording asks again.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "app/quorvelle/integration_state.h"
#include "net/http_client.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::chrono::seconds kAutoSessionCredentialWait{30};
inline constexpr std::chrono::seconds kAutoSessionRequestTimeout{30};
inline constexpr std::string_view kAutoSessionTarget = "app::quorvelle::auto_session";
inline constexpr std::string_view kAutoSessionTokenNeededEvent =
    "quorvelle:auto_session_token_needed";
inline constexpr std::string_view kAutoSessionCreatedEvent = "quorvelle:auto_session_created";

// What the pass that saw the recording start read of the device state.
struct RecordingStart {
  bool pre_existing = false;
  std::optional<std::string> started_at;
  std::optional<std::string> file_name;
};

boost::asio::awaitable<void> run_creation_attempt(AutoSessionManager& manager,
                                                  const shell::AppHandle& app,
                                                  const net::HttpClient& client,
                                                  RecordingStart start);

}  // namespace tavio::app::quorvelle
