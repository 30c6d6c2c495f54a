#include "app/quorvelle/auto_session/creation_attempt.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/session/online_session_state.h"
#include "app/session_creation_engine/uploader.h"
#include "app/utils/deep_link_router.h"
#include "app/utils/timezone.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {
namespace {

// The credentials as they are, or, when there are none, as the UI hands them over within the
// wait. The registration for the change comes before the request goes out, so an answer that
// arrives before the wait begins still ends it.
boost::asio::awaitable<std::optional<AutoSessionCredentials>> obtain_credentials(
    AutoSessionManager& manager, const shell::AppHandle& app) {
  {
    auto credentials = co_await manager.credentials.lock();
    if (*credentials) co_return **credentials;
  }
  auto changed = manager.credentials_changed.notified();
  TAVIO_INFO(kAutoSessionTarget, "[auto_session] Requesting auth credentials from frontend");
  (void)app.emit(kAutoSessionTokenNeededEvent, nullptr);
  auto waited = co_await runtime::timeout(kAutoSessionCredentialWait, std::move(changed));
  if (!waited) {
    TAVIO_WARN(kAutoSessionTarget, "[auto_session] Auth credential wait timed out");
    co_return std::nullopt;
  }
  // A clear signals too: the cell may still be empty.
  auto credentials = co_await manager.credentials.lock();
  co_return *credentials;
}

boost::asio::awaitable<bool> online_session_active(const shell::AppHandle& app) {
  auto online = app.try_state<QuorvelleOnlineSession>();
  if (!online) co_return false;
  const auto status = co_await online->status();
  co_return status.is_active;
}

template <typename Cell>
boost::asio::awaitable<bool> holds_value(Cell& cell) {
  auto guard = co_await cell.lock();
  co_return guard->has_value();
}

boost::asio::awaitable<bool> session_pending(AutoSessionManager& manager) {
  auto state = co_await manager.state.lock();
  co_return state->pending_session.has_value();
}

boost::asio::awaitable<void> store_new_session(AutoSessionManager& manager,
                                               const shell::AppHandle& app, std::string session_id,
                                               const RecordingStart& start) {
  TAVIO_INFO(kAutoSessionTarget, "[auto_session] Session created: {}", session_id);
  {
    auto state = co_await manager.state.lock();
    state->pending_session = session_id;
  }
  manager.session_created.notify_waiters();
  const nlohmann::json payload{
      {"sessionId", std::move(session_id)},
      {"startedAt", start.started_at ? nlohmann::json(*start.started_at) : nlohmann::json()},
      {"fileName", start.file_name ? nlohmann::json(*start.file_name) : nlohmann::json()}};
  (void)app.emit(kAutoSessionCreatedEvent, payload);
}

}  // namespace

boost::asio::awaitable<void> run_creation_attempt(AutoSessionManager& manager,
                                                  const shell::AppHandle& app,
                                                  const net::HttpClient& client,
                                                  RecordingStart start) {
  TAVIO_INFO(kAutoSessionTarget, "[auto_session] Device recording detected");
  if (start.pre_existing) {
    TAVIO_INFO(kAutoSessionTarget,
               "[auto_session] Pre-existing recording detected (MCU&STE) \u2014 skipping online "
               "session, bulk sync will handle");
    co_return;
  }
  focus_main_window(app);
  // Each answer is awaited into a name first: g++ 12 miscompiles a co_await inside an if.
  const bool online_active = co_await online_session_active(app);
  if (online_active) {
    TAVIO_INFO(kAutoSessionTarget,
               "[auto_session] Online session already active \u2014 skipping auto-create");
    co_return;
  }
  const bool page_open = co_await holds_value(manager.current_route_session);
  if (page_open) {
    TAVIO_INFO(kAutoSessionTarget,
               "[auto_session] Frontend has a session route open \u2014 skipping auto-create");
    co_return;
  }
  const bool pending = co_await session_pending(manager);
  if (pending) {
    TAVIO_INFO(kAutoSessionTarget, "[auto_session] Pending session already exists \u2014 skipping");
    co_return;
  }
  auto credentials = co_await obtain_credentials(manager, app);
  if (!credentials) {
    TAVIO_WARN(kAutoSessionTarget,
               "[auto_session] No auth credentials \u2014 frontend must create session");
    co_return;
  }
  const engine::EngineCredentials sent{credentials->token, credentials->base_url};
  auto creating = engine::create_session(client, sent, detect_timezone());
  auto created = co_await std::move(creating);
  if (created) {
    co_await store_new_session(manager, app, std::move(*created), start);
    co_return;
  }
  if (created.error().is_unauthorized()) {
    TAVIO_WARN(kAutoSessionTarget,
               "[auto_session] 401 Unauthorized \u2014 clearing cached credentials");
    auto cell = co_await manager.credentials.lock();
    cell->reset();
    co_return;
  }
  TAVIO_ERROR(kAutoSessionTarget, "[auto_session] Session creation failed: {}",
              created.error().diagnostic());
}

}  // namespace tavio::app::quorvelle
