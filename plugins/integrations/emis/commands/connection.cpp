// The connection commands: connect, disconnect, the session, the current patient; and the
// runner of every data command.

#include "plugins/integrations/emis/com/state.h"
#include "plugins/integrations/emis/commands/commands.h"
#include "runtime/time.h"

namespace tavio::emis {
namespace {

using boost::asio::awaitable;
using Json = nlohmann::ordered_json;

// Wraps the worker's bare number in an object: 42 becomes {"patientId":42}. The parameters are
// taken by value because the coroutine runs on after its caller's temporaries are gone.
awaitable<std::expected<Json, EmisError>> current_patient_id(RequestSender sender,
                                                             std::string session_id,
                                                             std::chrono::milliseconds limit) {
  RequestBuilder<std::int64_t> build = [session_id](ReplyTo<std::int64_t> reply) -> EmisRequest {
    return request::GetCurrentPatientId{session_id, std::move(reply)};
  };
  auto id = co_await exchange<std::int64_t>(std::move(sender), std::move(build), limit);
  if (!id) co_return std::unexpected(std::move(id).error());
  Json out;
  out["patientId"] = *id;
  co_return out;
}

}  // namespace

// Connects first and takes the state lock only afterwards, so a configuration or connection that
// fails leaves an earlier client in place and working.
awaitable<void> connect_command(shell::Call call, CommandContext context) {
  integrations::CallArgs args(call);
  auto value = args.value("config");
  if (!value) {
    call.reject(value.error());
    co_return;
  }
  auto config = read_emis_config(*value);
  if (!config) {
    call.reject(args.invalid("config", config.error()));
    co_return;
  }
  // The server address is the only value of the configuration that is ever logged.
  TAVIO_INFO(kIpcTarget, "connect called for server: {}", config->server_ip);
  // A real connection logs in through COM and blocks: it runs on the blocking pool, without
  // the state lock.
  auto connecting = [factory = context->connect,
                     config = std::make_shared<EmisConfig>(std::move(*config))] {
    // Moves the configuration out of the shared object, so this lambda can serve one run only.
    return factory(std::move(*config));
  };
  auto made = co_await call.app.runtime().spawn_blocking(std::move(connecting));
  // Two layers can fail: the outer result is the blocking task itself, reported as a Com error,
  // and the inner one is the factory's own EmisError.
  if (!made) {
    call.reject_ordered(
        to_json(EmisError::com("connect task failed: " + made.error().to_string())));
    co_return;
  }
  if (!*made) {
    call.reject_ordered(to_json(made->error()));
    co_return;
  }
  // Copied now, because the client is moved into the state below and the answer still needs its
  // session.
  auto session = (*made)->session;
  auto state = call.app.state<EmisState>();
  auto client = co_await state->client.lock();
  // Stores the new client and takes out the old one in one step under the lock, so no command
  // finds the state empty in between.
  auto replaced = std::exchange(*client, std::move(**made));
  // The old worker is joined with the lock still held: other commands wait for it, by default at
  // most about 5 seconds.
  if (replaced) {
    co_await release_client(call.app.runtime(), std::move(*replaced), context->join_limit);
  }
  TAVIO_INFO(kIpcTarget, "Successfully connected to EMIS");
  client.unlock();
  call.resolve_ordered(to_json(session));
}

// Succeeds with null even when nothing is connected, so it may be called repeatedly.
awaitable<void> disconnect_command(shell::Call call, CommandContext context) {
  TAVIO_INFO(kIpcTarget, "disconnect called");
  auto state = call.app.state<EmisState>();
  auto guard = co_await state->client.lock();
  // Empties the state before the slow steps; commands queued on the lock then find no client. With
  // the default limits those steps take up to about 10 seconds: 5 for room in the queue and 5 for
  // the join.
  auto client = std::exchange(*guard, std::nullopt);
  if (client) {
    // Waits for room, but not for ever: the lock is held meanwhile.
    auto sending = client->requests.send(EmisRequest{request::Shutdown{}});
    (void)co_await runtime::timeout(context->join_limit, std::move(sending));
    TAVIO_INFO(kIpcTarget, "EMIS session closed");
    co_await release_client(call.app.runtime(), std::move(*client), context->join_limit);
  }
  guard.unlock();
  call.resolve(nullptr);
}

// Answers from the stored copy of the session and asks the worker nothing, so it works while the
// worker is busy.
awaitable<void> get_session_command(shell::Call call, CommandContext) {
  auto state = call.app.state<EmisState>();
  std::optional<EmisSession> session;
  {
    // The inner scope frees the lock before the call is answered.
    auto client = co_await state->client.lock();
    if (*client) session = (*client)->session;
  }
  if (!session) {
    call.reject_ordered(to_json(EmisError::not_connected()));
    co_return;
  }
  call.resolve_ordered(to_json(*session));
}

awaitable<void> get_current_patient_id_command(shell::Call call, CommandContext context) {
  integrations::CallArgs args(call);
  auto session_id = args.text("sessionId");
  if (!session_id) {
    call.reject(session_id.error());
    co_return;
  }
  TAVIO_DEBUG(kIpcTarget, "get_current_patient_id called");
  integrations::FrameOperation<RequestSender, EmisError> operation =
      [session_id = std::move(*session_id), limit = context->reply_limit](RequestSender sender) {
        // The coroutine gets its own copy of session_id, so it does not depend on this lambda
        // staying alive.
        return current_patient_id(std::move(sender), session_id, limit);
      };
  co_await run_emis_command(std::move(call), std::move(operation));
}

// The decoder only borrows the call, and its builder holds copies of the arguments, so the call
// can be moved on into the frame afterwards.
awaitable<void> run_decoded_command(shell::Call call, CommandContext context,
                                    RequestDecoder decode) {
  auto decoded = decode(call);
  if (!decoded) {
    call.reject(decoded.error());
    co_return;
  }
  // The line is passed as an argument, not as the format, so braces in it are printed as they are.
  TAVIO_LOG_AT(decoded->level, kIpcTarget, "{}", decoded->line);
  co_await run_response_command(std::move(call), std::move(context), std::move(decoded->build));
}

}  // namespace tavio::emis
