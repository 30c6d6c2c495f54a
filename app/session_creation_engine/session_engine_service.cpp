#include "app/session_creation_engine/session_engine_service.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/session_creation_engine/uploader.h"
#include "app/utils/base_url.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::engine {

namespace {

constexpr std::string_view kSessionEngineServiceTarget = "session_engine";

boost::asio::awaitable<std::expected<void, nlohmann::json>> to_answer(
    boost::asio::awaitable<std::expected<void, SessionEngineError>> pending) {
  auto outcome = co_await std::move(pending);
  if (outcome) co_return std::expected<void, nlohmann::json>{};
  co_return std::unexpected(nlohmann::json(outcome.error().to_json()));
}

boost::asio::awaitable<std::expected<void, nlohmann::json>> to_null(
    boost::asio::awaitable<void> pending) {
  co_await std::move(pending);
  co_return std::expected<void, nlohmann::json>{};
}

}  // namespace

EventSink app_event_sink(shell::AppHandle app) {
  return [app = std::move(app)](std::string_view event, const nlohmann::ordered_json& payload) {
    (void)app.emit(event, nlohmann::json(payload));
  };
}

boost::asio::awaitable<std::expected<void, SessionEngineError>> SessionEngineService::start_on(
    SessionEngineState& state, runtime::Runtime& runtime, EventSink events, std::string user_id) {
  auto engine = co_await state.engine->lock();
  if (*engine) {
    auto slot = co_await (*engine)->credentials->lock();
    if (slot->user_id == user_id) co_return std::unexpected(SessionEngineError::already_running());
    // Another user signed in: nothing of the previous user's may serve the new one.
    TAVIO_INFO(kSessionEngineServiceTarget, "[session_engine] Switching engine to user {}", user_id);
    slot->user_id = std::move(user_id);
    ++slot->user_generation;
    slot->credentials.reset();
    slot.unlock();
    {
      auto cache = co_await (*engine)->note_defaults->write();
      cache->reset();
    }
    (*engine)->credentials_changed->notify_waiters();
    co_return std::expected<void, SessionEngineError>{};
  }
  TAVIO_INFO(kSessionEngineServiceTarget, "[session_engine] Starting engine for user {}", user_id);
  EngineSettings settings{std::move(events), options_.processor, options_.client_options,
                          std::move(user_id), options_.token_wait_limit};
  *engine = spawn_session_engine(runtime, std::move(settings));
  co_return std::expected<void, SessionEngineError>{};
}

boost::asio::awaitable<std::expected<void, SessionEngineError>> SessionEngineService::provide_on(
    SessionEngineState& state, std::string token, std::string base_url) {
  auto engine = co_await state.engine->lock();
  if (!*engine) co_return std::unexpected(SessionEngineError::not_running());
  // The token goes only to an https address without credentials in it.
  auto checked = parse_base_url(base_url);
  if (!checked) co_return std::unexpected(SessionEngineError::invalid_base_url(checked.error()));
  {
    auto slot = co_await (*engine)->credentials->lock();
    slot->credentials = EngineCredentials{std::move(token), std::move(base_url)};
  }
  (*engine)->credentials_changed->notify_waiters();
  co_return std::expected<void, SessionEngineError>{};
}

boost::asio::awaitable<void> SessionEngineService::clear_on(SessionEngineState& state) {
  auto engine = co_await state.engine->lock();
  if (!*engine) co_return;
  {
    auto slot = co_await (*engine)->credentials->lock();
    slot->credentials.reset();
  }
  (*engine)->credentials_changed->notify_waiters();
}

boost::asio::awaitable<void> SessionEngineService::invalidate_on(SessionEngineState& state) {
  auto engine = co_await state.engine->lock();
  if (!*engine) co_return;
  auto cache = co_await (*engine)->note_defaults->write();
  cache->reset();
  TAVIO_INFO(kSessionEngineServiceTarget, "[session_engine] Note defaults cache invalidated");
}

SessionEngineCommands::Result SessionEngineService::start(std::string user_id, CommandContext ctx) {
  auto state = ctx.app.state<SessionEngineState>();
  auto& runtime = ctx.app.runtime();
  auto pending = start_on(*state, runtime, app_event_sink(ctx.app), std::move(user_id));
  co_return co_await to_answer(std::move(pending));
}

SessionEngineCommands::Result SessionEngineService::provide_token(std::string token,
                                                                  std::string base_url,
                                                                  CommandContext ctx) {
  auto state = ctx.app.state<SessionEngineState>();
  auto pending = provide_on(*state, std::move(token), std::move(base_url));
  co_return co_await to_answer(std::move(pending));
}

SessionEngineCommands::Result SessionEngineService::clear_token(CommandContext ctx) {
  auto state = ctx.app.state<SessionEngineState>();
  auto pending = clear_on(*state);
  co_return co_await to_null(std::move(pending));
}

SessionEngineCommands::Result SessionEngineService::invalidate_note_defaults_cache(
    CommandContext ctx) {
  auto state = ctx.app.state<SessionEngineState>();
  auto pending = invalidate_on(*state);
  co_return co_await to_null(std::move(pending));
}

}  // namespace tavio::app::engine
