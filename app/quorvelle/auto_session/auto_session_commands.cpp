#include "app/quorvelle/auto_session/auto_session_commands.h"

#include <utility>

#include "app/quorvelle/auto_session/creation_attempt.h"
#include "app/utils/base_url.h"
#include "app/utils/url_parts.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {
namespace {

using nlohmann::json;

// Managed, as the command layer checked; missing only in a program wired wrongly.
std::expected<std::shared_ptr<AutoSessionManager>, json> auto_session_manager(
    const CommandContext& ctx) {
  auto manager = ctx.app.try_state<AutoSessionManager>();
  if (!manager) return std::unexpected(json("state not managed"));
  return manager;
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> provide_auto_session_auth(
    AutoSessionManager& manager, std::string token, std::string base_url) {
  if (auto checked = parse_base_url(base_url); !checked) {
    TAVIO_WARN(kAutoSessionTarget, "[auto_session] Auth credentials refused: {}", checked.error());
    co_return std::unexpected(std::move(checked.error()));
  }
  TAVIO_INFO(kAutoSessionTarget, "[auto_session] Auth credentials provided (base_url={})",
             loggable_url(base_url));
  {
    auto credentials = co_await manager.credentials.lock();
    *credentials = AutoSessionCredentials{std::move(token), std::move(base_url)};
  }
  // After the release: a woken watcher finds the new credentials.
  manager.credentials_changed.notify_waiters();
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<void> clear_auto_session_auth(AutoSessionManager& manager) {
  TAVIO_INFO(kAutoSessionTarget, "[auto_session] Auth credentials cleared (logout)");
  {
    auto credentials = co_await manager.credentials.lock();
    credentials->reset();
  }
  {
    auto route = co_await manager.current_route_session.lock();
    route->reset();
  }
  manager.credentials_changed.notify_waiters();
}

boost::asio::awaitable<void> set_current_route_session(AutoSessionManager& manager,
                                                       std::optional<std::string> session_id) {
  auto route = co_await manager.current_route_session.lock();
  *route = std::move(session_id);
}

boost::asio::awaitable<std::optional<std::string>> take_pending_session(
    AutoSessionManager& manager) {
  // Registered before the look, so a session stored between the look and the wait still wakes
  // this call.
  auto created = manager.session_created.notified();
  {
    auto state = co_await manager.state.lock();
    if (state->pending_session) co_return std::exchange(state->pending_session, std::nullopt);
  }
  auto waited = co_await runtime::timeout(kPendingSessionWait, std::move(created));
  if (!waited) {
    TAVIO_WARN(kAutoSessionTarget, "[auto_session] Timed out waiting for session creation");
    co_return std::nullopt;
  }
  // Of several callers woken together, the first takes the id and the others get none.
  auto state = co_await manager.state.lock();
  co_return std::exchange(state->pending_session, std::nullopt);
}

AutoSessionCommands::Done AutoSessionCommands::auto_session_provide_auth(std::string token,
                                                                         std::string base_url,
                                                                         CommandContext ctx) {
  auto manager = auto_session_manager(ctx);
  if (!manager) co_return std::unexpected(manager.error());
  auto provided =
      co_await provide_auto_session_auth(**manager, std::move(token), std::move(base_url));
  if (!provided) co_return std::unexpected(json(std::move(provided.error())));
  co_return std::expected<void, json>{};
}

AutoSessionCommands::Done AutoSessionCommands::auto_session_clear_auth(CommandContext ctx) {
  auto manager = auto_session_manager(ctx);
  if (!manager) co_return std::unexpected(manager.error());
  co_await clear_auto_session_auth(**manager);
  co_return std::expected<void, json>{};
}

AutoSessionCommands::Done AutoSessionCommands::auto_session_set_current_route_session(
    std::optional<std::string> session_id, CommandContext ctx) {
  auto manager = auto_session_manager(ctx);
  if (!manager) co_return std::unexpected(manager.error());
  co_await set_current_route_session(**manager, std::move(session_id));
  co_return std::expected<void, json>{};
}

AutoSessionCommands::OptionalText AutoSessionCommands::auto_session_get_or_wait(
    CommandContext ctx) {
  auto manager = auto_session_manager(ctx);
  if (!manager) co_return std::unexpected(manager.error());
  co_return co_await take_pending_session(**manager);
}

}  // namespace tavio::app::quorvelle
