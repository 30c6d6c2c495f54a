// The session creation engine's commands (plain answers) and the online session's commands
// (envelopes with the online-session codes).

#include <utility>

#include "app/ipc/command_answers.h"
#include "app/ipc/command_args.h"
#include "app/ipc/command_table.h"
#include "app/ipc/online_session_commands.h"
#include "app/ipc/session_engine_commands.h"

namespace tavio::app::detail {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kEngine = "Session creation engine";
constexpr std::string_view kOnline = "Online session";
using K = ManagedStateKey;
constexpr ManagedStateKey kOnlineState = K::quorvelle_online_session;

// T has to be the payload type of the command's normal answer, so the page gets the same kind of
// envelope whether the subsystem is there or not. The engine commands differ: they reject the call
// when their subsystem is absent.
template <typename T>
IpcResponse<T> online_unavailable() {
  return IpcResponse<T>::failure(online_session_ipc_error(OnlineSessionError::internal(unavailable(kOnline))));
}

// What an online-session command's subsystem answers, as its envelope.
template <typename T>
awaitable<void> answer_online(shell::Call& call, OnlineSessionCommands::Result<T> pending) {
  // call refers to an object in the caller's coroutine frame. That frame is still there after this
  // suspension because the caller is itself awaiting this coroutine.
  auto result = co_await std::move(pending);
  answer_envelope(call, ipc_response_from_online_session_result(std::move(result)));
}

// Takes the call and the services by value: parameters are kept in the coroutine frame, while a
// reference could dangle across a suspension. The checks run in the order state, argument,
// subsystem, and the first to fail gives the one answer and ends the command. With a bad userId
// and no engine, the page hears about the userId.
awaitable<void> session_engine_start(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  auto ctx = args.context();
  if (auto state = args.state(K::session_engine_state); !state) co_return reject(call, state.error());
  auto user_id = args.text("userId");
  if (!user_id) co_return reject(call, user_id.error());
  if (!services->session_engine) co_return reject(call, unavailable(kEngine));
  auto pending = services->session_engine->start(std::move(*user_id), std::move(ctx));
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> session_engine_provide_token(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(K::session_engine_state); !state) co_return reject(call, state.error());
  // The token is read with header_text, the URL below with plain text. When both are wrong, the
  // token's error is the one returned.
  auto token = args.header_text("token");
  if (!token) co_return reject(call, token.error());
  auto base_url = args.text("baseUrl");
  if (!base_url) co_return reject(call, base_url.error());
  if (!services->session_engine) co_return reject(call, unavailable(kEngine));
  auto pending = services->session_engine->provide_token(std::move(*token), std::move(*base_url), args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

// One body for the engine commands that take no arguments. The method is a template argument, so
// each instantiation has the plain handler signature that the other engine commands have.
template <SessionEngineCommands::Result (SessionEngineCommands::*Body)(CommandContext)>
awaitable<void> session_engine_simple(shell::Call call, ServicesPtr services) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(K::session_engine_state); !state) co_return reject(call, state.error());
  if (!services->session_engine) co_return reject(call, unavailable(kEngine));
  auto pending = ((*services->session_engine).*Body)(args.context());
  auto answer = answer_outcome(call, std::move(pending));
  co_await std::move(answer);
}

// An ordinary function, not a coroutine, so the place is taken during the call itself and the
// handler receives it ready made. Without a subsystem it returns an empty place, and the handler
// still runs to answer that the subsystem is unavailable.
runtime::LockPlace reserve_online_place(const shell::Call& call,
                                        const AppCommandServices& services) {
  if (!services.online_session) return {};
  return services.online_session->reserve_place(call.app);
}

awaitable<void> quorvelle_session_start(shell::Call call, ServicesPtr services,
                                        runtime::LockPlace place) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(kOnlineState); !state) co_return reject(call, state.error());
  // The reserved place travels in the context from here on; place has been moved from and must not
  // be used again.
  auto ctx = in_line(args.context(), std::move(place));
  auto params = args.record<StartSessionParams>("params");
  if (!params) co_return reject(call, params.error());
  // Unlike the two rejections above, this goes out as an envelope: state and argument errors
  // reject the call, while subsystem errors are answers.
  if (!services->online_session) co_return answer_envelope(call, online_unavailable<Unit>());
  auto pending = services->online_session->start(std::move(*params), std::move(ctx));
  auto answer = answer_online(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> quorvelle_session_stop(shell::Call call, ServicesPtr services,
                                       runtime::LockPlace place) {
  using Summary = std::optional<OnlineSessionSummary>;
  CommandArgs args(call, services->states);
  if (auto state = args.state(kOnlineState); !state) co_return reject(call, state.error());
  auto ctx = in_line(args.context(), std::move(place));
  auto interrupted = args.optional_boolean("isInterrupted");
  // Tests whether reading the argument failed, not its value: an isInterrupted of false still goes
  // on to stop().
  if (!interrupted) co_return reject(call, interrupted.error());
  auto user_id = args.optional_text("userId");
  if (!user_id) co_return reject(call, user_id.error());
  // The summary is optional, so a stop can succeed and still have none to give.
  if (!services->online_session) co_return answer_envelope(call, online_unavailable<Summary>());
  auto pending = services->online_session->stop(*interrupted, std::move(*user_id), std::move(ctx));
  auto answer = answer_online(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> quorvelle_session_get_state(shell::Call call, ServicesPtr services,
                                            runtime::LockPlace place) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(kOnlineState); !state) co_return reject(call, state.error());
  if (!services->online_session) {
    co_return answer_envelope(call, online_unavailable<OnlineSessionStatus>());
  }
  auto pending = services->online_session->get_state(in_line(args.context(), std::move(place)));
  // Asio awaitables are lazy: answer_online does not start running until it is awaited on the next
  // line, and without that the page would get no answer.
  auto answer = answer_online(call, std::move(pending));
  co_await std::move(answer);
}

awaitable<void> quorvelle_session_refresh_token(shell::Call call, ServicesPtr services,
                                                runtime::LockPlace place) {
  CommandArgs args(call, services->states);
  if (auto state = args.state(kOnlineState); !state) co_return reject(call, state.error());
  auto params = args.record<RefreshTokenParams>("params");
  if (!params) co_return reject(call, params.error());
  if (!services->online_session) co_return answer_envelope(call, online_unavailable<Unit>());
  auto pending = services->online_session->refresh_token(std::move(*params),
                                                         in_line(args.context(), std::move(place)));
  auto answer = answer_online(call, std::move(pending));
  co_await std::move(answer);
}

}  // namespace

void add_session_commands(CommandTable& t) {
  using E = SessionEngineCommands;
  t.task("session_engine_start", &session_engine_start);
  t.task("session_engine_provide_token", &session_engine_provide_token);
  t.task("session_engine_clear_token", &session_engine_simple<&E::clear_token>);
  t.task("session_engine_invalidate_note_defaults_cache",
         &session_engine_simple<&E::invalidate_note_defaults_cache>);
  // The online commands share one reserve function, so they all take their places from the same
  // online_session object. A further command that must keep its turn among them needs queued_task
  // with this function too, and a handler that passes the place on through in_line.
  t.queued_task("quorvelle_session_start", &reserve_online_place, &quorvelle_session_start);
  t.queued_task("quorvelle_session_stop", &reserve_online_place, &quorvelle_session_stop);
  t.queued_task("quorvelle_session_get_state", &reserve_online_place, &quorvelle_session_get_state);
  t.queued_task("quorvelle_session_refresh_token", &reserve_online_place,
                &quorvelle_session_refresh_token);
}

}  // namespace tavio::app::detail
