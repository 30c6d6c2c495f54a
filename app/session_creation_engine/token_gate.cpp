#include "app/session_creation_engine/token_gate.h"

#include <fmt/format.h>

#include <variant>

#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::app::engine {

std::string user_changed_text() {
  return "the signed-in user changed; this task belongs to the previous user and is not run under "
         "another user's token";
}

std::string token_unavailable_text(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes > 0)
    return fmt::format("token unavailable: no token was provided within {} min", minutes);
  return fmt::format("token unavailable: no token was provided within {} ms", limit.count());
}

ErrorClass classify(const ApiError& error) {
  if (error.is_unauthorized()) return ErrorClass::unauthorized;
  if (std::holds_alternative<ApiError::Network>(error.variant())) return ErrorClass::retryable;
  if (const auto* server = std::get_if<ApiError::ServerError>(&error.variant())) {
    const auto status = server->status;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
      return ErrorClass::retryable;
  }
  return ErrorClass::final;
}

boost::asio::awaitable<TokenGate::Look> TokenGate::look_up() const {
  auto slot = co_await context_->credentials->lock();
  Look look;
  if (slot->user_generation != user_generation_) {
    look.user_changed = true;
  } else {
    look.credentials = slot->credentials;
  }
  co_return look;
}

boost::asio::awaitable<std::optional<EngineCredentials>> TokenGate::current_credentials() const {
  auto look = co_await look_up();
  co_return std::move(look.credentials);
}

boost::asio::awaitable<void> TokenGate::clear_credentials() const {
  auto slot = co_await context_->credentials->lock();
  if (slot->user_generation == user_generation_) slot->credentials.reset();
}

boost::asio::awaitable<std::expected<void, std::string>> TokenGate::wait_for_token(
    std::string_view reason) const {
  // Registered before the slot is read: a provide or clear from now on ends the wait.
  auto changed = context_->credentials_changed->notified();
  auto look = co_await look_up();
  if (look.user_changed) co_return std::unexpected(user_changed_text());
  if (look.credentials) co_return std::expected<void, std::string>{};
  context_->events.token_needed(TokenNeededEvent{std::string(reason)});
  const auto limit = context_->token_wait_limit;
  auto waiting = runtime::select(runtime::on(std::move(changed)), runtime::on(context_->cancel),
                                 runtime::after(limit));
  auto outcome = co_await std::move(waiting);
  switch (outcome.index()) {
    case 0: {
      // A switch of user also wakes the waiters: such a task must not go on.
      auto after = co_await look_up();
      if (after.user_changed) co_return std::unexpected(user_changed_text());
      co_return std::expected<void, std::string>{};
    }
    case 1:
      co_return std::unexpected(std::string(kCancelledText));
    default:
      TAVIO_WARN("session_engine", "[session_engine] No token was provided within the wait limit");
      co_return std::unexpected(token_unavailable_text(limit));
  }
}

boost::asio::awaitable<std::expected<void, std::string>> TokenGate::sleep_or_cancel(
    std::chrono::milliseconds delay) const {
  auto waiting = runtime::select(runtime::after(delay), runtime::on(context_->cancel));
  auto outcome = co_await std::move(waiting);
  if (outcome.index() == 0) co_return std::expected<void, std::string>{};
  co_return std::unexpected(std::string(kCancelledText));
}

}  // namespace tavio::app::engine
