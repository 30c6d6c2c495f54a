#include "app/session/online_session_service.h"

#include <optional>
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
  return session->arrivals->reserve();
}

namespace {

// A start or stop at its turn in the arrivals' line takes its place in the lifecycle's: that
// line then holds them in the order they arrived. The turn, to hold or let go.
struct LifecycleEntry {
  std::optional<runtime::AsyncMutex<>::Guard> turn;
  runtime::LockPlace place;
};

boost::asio::awaitable<LifecycleEntry> enter_lifecycle(const QuorvelleOnlineSession& session,
                                                       runtime::LockPlace arrival) {
  LifecycleEntry entry;
  auto waiting = arrival_turn(*session.arrivals, std::move(arrival));
  entry.turn = co_await std::move(waiting);
  entry.place = session.lifecycle->reserve();
  co_return entry;
}

}  // namespace

OnlineSessionCommands::Result<void> OnlineSessionService::start(StartSessionParams params,
                                                                CommandContext ctx) {
  TAVIO_INFO(kCommandLog, "[quorvelle_session] start requested session_id={} recording_id={}",
             params.session_id, params.recording_id);
  auto session = session_of(ctx);
  // Named first: g++ 12 destroys temporaries of a co_await twice.
  auto entering = enter_lifecycle(*session, place_of(ctx));
  // Held until the start has returned: a get-state or refresh behind it waits for it.
  LifecycleEntry entry = co_await std::move(entering);
  auto starting = session->start(online_session_links(ctx.app, settings_), std::move(params),
                                 std::move(entry.place));
  co_return co_await std::move(starting);
}

OnlineSessionCommands::Result<std::optional<OnlineSessionSummary>> OnlineSessionService::stop(
    std::optional<bool> is_interrupted, std::optional<std::string> user_id, CommandContext ctx) {
  TAVIO_INFO(kCommandLog, "[quorvelle_session] stop requested (is_interrupted={})",
             flag_as_received(is_interrupted));
  auto session = session_of(ctx);
  auto entering = enter_lifecycle(*session, place_of(ctx));
  LifecycleEntry entry = co_await std::move(entering);
  // The stop holds its lifecycle place for the whole settle; a get-state behind it answers
  // "stopping" meanwhile, and a refresh reaches its last uploads.
  entry.turn.reset();
  auto stopping = session->stop(online_session_links(ctx.app, settings_), std::move(user_id),
                                is_interrupted.value_or(false), std::move(entry.place));
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return std::unexpected(stopped.error());
  co_return std::optional<OnlineSessionSummary>(*stopped);
}

OnlineSessionCommands::Result<OnlineSessionStatus> OnlineSessionService::get_state(
    CommandContext ctx) {
  auto session = session_of(ctx);
  auto reading = session->status(place_of(ctx));
  co_return co_await std::move(reading);
}

OnlineSessionCommands::Result<void> OnlineSessionService::refresh_token(RefreshTokenParams params,
                                                                        CommandContext ctx) {
  TAVIO_INFO(kCommandLog, "[quorvelle_session] token refresh requested");
  auto session = session_of(ctx);
  auto refreshing = session->refresh_token(std::move(params.token), place_of(ctx));
  co_await std::move(refreshing);
  co_return std::expected<void, OnlineSessionError>{};
}

}  // namespace tavio::app
