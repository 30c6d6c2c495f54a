#include "app/session/online_session_service.h"

#include <utility>

#include "app/session/online_session_links.h"
#include "app/session/online_session_state.h"
#include "base/log.h"

namespace tavio::app {
namespace {

constexpr const char* kCommandLog = "app::ipc::quorvelle_session";

std::string flag_as_received(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

// Registered at start-up, and the dispatcher checks it before any body runs.
std::shared_ptr<QuorvelleOnlineSession> session_of(const CommandContext& ctx) {
  auto session = ctx.app.try_state<QuorvelleOnlineSession>();
  return session ? session : std::make_shared<QuorvelleOnlineSession>();
}

// The call's place, moved out of its context (empty when it took none).
runtime::LockPlace place_of(const CommandContext& ctx) {
  if (!ctx.place) return {};
  return std::move(*ctx.place);
}

}  // namespace

runtime::LockPlace OnlineSessionService::reserve_place(const shell::AppHandle& app) {
  auto session = app.try_state<QuorvelleOnlineSession>();
  if (!session) return {};
  return session->lifecycle->reserve();
}

OnlineSessionCommands::Result<void> OnlineSessionService::start(StartSessionParams params,
                                                                CommandContext ctx) {
  TAVIO_INFO(kCommandLog, "[quorvelle_session] start requested session_id={} recording_id={}",
             params.session_id, params.recording_id);
  auto session = session_of(ctx);
  // Named first: g++ 12 destroys temporaries of a co_await twice.
  auto starting =
      session->start(online_session_links(ctx.app, settings_), std::move(params), place_of(ctx));
  co_return co_await std::move(starting);
}

OnlineSessionCommands::Result<std::optional<OnlineSessionSummary>> OnlineSessionService::stop(
    std::optional<bool> is_interrupted, std::optional<std::string> user_id, CommandContext ctx) {
  TAVIO_INFO(kCommandLog, "[quorvelle_session] stop requested (is_interrupted={})",
             flag_as_received(is_interrupted));
  auto session = session_of(ctx);
  auto stopping = session->stop(online_session_links(ctx.app, settings_), std::move(user_id),
                                is_interrupted.value_or(false), place_of(ctx));
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return std::unexpected(stopped.error());
  co_return std::optional<OnlineSessionSummary>(*stopped);
}

OnlineSessionCommands::Result<OnlineSessionStatus> OnlineSessionService::get_state(
    CommandContext ctx) {
  auto session = session_of(ctx);
  co_return co_await session->status();
}

OnlineSessionCommands::Result<void> OnlineSessionService::refresh_token(RefreshTokenParams params,
                                                                        CommandContext ctx) {
  TAVIO_INFO(kCommandLog, "[quorvelle_session] token refresh requested");
  auto session = session_of(ctx);
  auto refreshing = session->refresh_token(std::move(params.token));
  co_await std::move(refreshing);
  co_return std::expected<void, OnlineSessionError>{};
}

}  // namespace tavio::app
