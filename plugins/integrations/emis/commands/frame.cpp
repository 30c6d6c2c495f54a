/*
 * Carries one request from a command to the COM worker and brings its answer back under a single
 * time limit. run_response_command turns a builder into an operation, run_emis_command hands that
 * to the shared frame together with the sender copied from EmisState, and exchange builds, sends
 * and waits. The state lock is free again before the request is sent, so a slow answer does not
 * keep disconnect or other commands from the state. A client may therefore be released in
 * mid-exchange, which can surface as a Com error.
 */
#include "plugins/integrations/emis/commands/frame.h"

#include "plugins/integrations/emis/com/state.h"
#include "runtime/time.h"

namespace tavio::emis {
namespace {

using boost::asio::awaitable;

template <typename Value>
awaitable<std::expected<Value, EmisError>> send_and_wait(RequestSender sender,
                                                         RequestBuilder<Value> build) {
  auto channel = runtime::oneshot::channel<std::expected<Value, EmisError>>();
  auto reply = std::move(channel.second);
  // The request takes the only reply sender with it. If the request is dropped, so is the sender,
  // and the receiver kept here learns of it instead of waiting on.
  auto sending = sender.send(build(std::move(channel.first)));
  auto sent = co_await std::move(sending);
  // Failing here means the request never reached the queue; failing after recv means it was queued
  // but its reply sender went away unused.
  if (!sent) co_return std::unexpected(EmisError::com("COM thread channel closed"));
  auto answer = co_await reply.recv();
  if (!answer) co_return std::unexpected(EmisError::com("COM thread response channel closed"));
  // The answer is itself a std::expected, so an error the worker reports passes through unchanged.
  co_return std::move(*answer);
}

// The sender copied out under the lock, which is released at once.
awaitable<std::optional<RequestSender>> request_sender(std::shared_ptr<EmisState> state) {
  auto client = co_await state->client.lock();
  if (!*client) co_return std::nullopt;
  co_return (*client)->requests;
}

awaitable<std::expected<nlohmann::ordered_json, EmisError>> response_of(
    RequestSender sender, RequestBuilder<EmisResponse> build, std::chrono::milliseconds limit);

}  // namespace

template <typename Value>
awaitable<std::expected<Value, EmisError>> exchange(RequestSender sender,
                                                    RequestBuilder<Value> build,
                                                    std::chrono::milliseconds limit) {
  // A worker that never answers would otherwise hold the command for ever.
  auto exchanging = send_and_wait<Value>(std::move(sender), std::move(build));
  // One limit spans the wait for room and the wait for the reply: with the default 60 seconds, 20
  // spent on a full queue leave 40 for the answer. Nothing here recalls a request already queued,
  // so after a timeout the worker may still carry it out.
  auto outcome = co_await runtime::timeout(limit, std::move(exchanging));
  if (!outcome) co_return std::unexpected(EmisError::com("COM thread did not answer in time"));
  co_return std::move(*outcome);
}

// The template's body is visible only in this source, so each Value used elsewhere needs an
// instantiation here, or the program does not link.
template awaitable<std::expected<EmisResponse, EmisError>> exchange<EmisResponse>(
    RequestSender, RequestBuilder<EmisResponse>, std::chrono::milliseconds);
template awaitable<std::expected<std::int64_t, EmisError>> exchange<std::int64_t>(
    RequestSender, RequestBuilder<std::int64_t>, std::chrono::milliseconds);

namespace {

awaitable<std::expected<nlohmann::ordered_json, EmisError>> response_of(
    RequestSender sender, RequestBuilder<EmisResponse> build, std::chrono::milliseconds limit) {
  auto reply = co_await exchange<EmisResponse>(std::move(sender), std::move(build), limit);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return to_json(*reply);
}

}  // namespace

awaitable<void> run_emis_command(shell::Call call,
                                 integrations::FrameOperation<RequestSender, EmisError> operation) {
  auto state = call.app.state<EmisState>();
  integrations::FrameLines lines{kIpcTarget, "Command called but not connected to EMIS", ""};
  // An awaitable starts only when it is awaited, so the lock is not taken on this line but when
  // the frame asks for the connection.
  auto connection = request_sender(std::move(state));
  co_await integrations::run_command_frame<RequestSender, EmisError>(
      std::move(call), std::move(lines), std::move(connection), EmisError::not_connected(),
      std::move(operation));
}

awaitable<void> run_response_command(shell::Call call, CommandContext context,
                                     RequestBuilder<EmisResponse> build) {
  integrations::FrameOperation<RequestSender, EmisError> operation =
      [build = std::move(build), limit = context->reply_limit](RequestSender sender) {
        // `build` is copied, since captures are const in this lambda, and response_of owns its
        // copy while it is suspended.
        return response_of(std::move(sender), build, limit);
      };
  co_await run_emis_command(std::move(call), std::move(operation));
}

}  // namespace tavio::emis
