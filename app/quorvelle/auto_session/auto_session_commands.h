#pragma once
// The UI's commands on the automatic session's cells: hand over or withdraw the credentials the
// watcher sends its session request with, say which session page is open, and take the session
// the watcher made (waiting up to 15 s for one). A base URL that is not https or carries user
// information is refused before a token could ever be sent to it; nothing else fails.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/ipc/command_context.h"
#include "app/quorvelle/integration_state.h"

namespace tavio::app::quorvelle {

inline constexpr std::chrono::seconds kPendingSessionWait{15};

// The check's text ("Base URL must use HTTPS", ...) when the base URL is refused; the
// credentials are then left as they were.
boost::asio::awaitable<std::expected<void, std::string>> provide_auto_session_auth(
    AutoSessionManager& manager, std::string token, std::string base_url);
// Also closes the open session page; a pending session stays.
boost::asio::awaitable<void> clear_auto_session_auth(AutoSessionManager& manager);
boost::asio::awaitable<void> set_current_route_session(AutoSessionManager& manager,
                                                       std::optional<std::string> session_id);
// The pending session, taken (each is handed out once); none after the wait.
boost::asio::awaitable<std::optional<std::string>> take_pending_session(
    AutoSessionManager& manager);

class AutoSessionCommands {
 public:
  using Done = boost::asio::awaitable<std::expected<void, nlohmann::json>>;
  using OptionalText =
      boost::asio::awaitable<std::expected<std::optional<std::string>, nlohmann::json>>;

  Done auto_session_provide_auth(std::string token, std::string base_url, CommandContext ctx);
  Done auto_session_clear_auth(CommandContext ctx);
  Done auto_session_set_current_route_session(std::optional<std::string> session_id,
                                              CommandContext ctx);
  OptionalText auto_session_get_or_wait(CommandContext ctx);
};

}  // namespace tavio::app::quorvelle
