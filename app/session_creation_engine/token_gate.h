#pragma once
// Token hand-over for one task: reading the credentials slot, waiting for the UI to provide a
// token, the cancellable back-off sleep and call_with_retry, through which every cloud call of
// a task goes. A gate belongs to the user its task was queued under: once the engine has been
// switched to another user, the gate sees no credentials and its waits fail.
//
//   TokenGate gate(ctx, task.user_generation);
//   auto create = [&](const EngineCredentials& creds) { return create_session(ctx.client, creds,
//   tz); }; auto session = co_await gate.call_with_retry("Create session", create);

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/ipc/api_error.h"
#include "app/session_creation_engine/engine_context.h"
#include "base/log.h"

namespace tavio::app::engine {

inline constexpr std::string_view kCancelledText = "cancelled";
inline constexpr int kMaxAttempts = 3;
inline constexpr std::array<std::chrono::seconds, 3> kBackoff{
    std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(60)};

// The failure text of a task whose user is no longer the engine's.
std::string user_changed_text();
// The failure text of a token wait that got no answer within the limit.
std::string token_unavailable_text(std::chrono::milliseconds limit);

enum class ErrorClass { retryable, final, unauthorized };
ErrorClass classify(const ApiError& error);

namespace detail {
template <typename A>
struct AwaitedExpected;
template <typename T>
struct AwaitedExpected<boost::asio::awaitable<std::expected<T, ApiError>>> {
  using Value = T;
};
}  // namespace detail

class TokenGate {
 public:
  TokenGate(const EngineContext& context, std::uint64_t user_generation)
      : context_(&context), user_generation_(user_generation) {}

  // A copy of the credentials, if the slot holds some for this gate's user. Never waits for
  // the UI and never emits.
  boost::asio::awaitable<std::optional<EngineCredentials>> current_credentials() const;

  // Succeeds at once when a token is there; otherwise asks the UI ("session_engine:token_needed"
  // with the reason) and waits for a provide or a clear. Fails with "cancelled", with the
  // user-changed text, or with the token-unavailable text after the wait limit.
  boost::asio::awaitable<std::expected<void, std::string>> wait_for_token(
      std::string_view reason) const;

  // Fails with "cancelled" when the engine is cancelled first.
  boost::asio::awaitable<std::expected<void, std::string>> sleep_or_cancel(
      std::chrono::milliseconds delay) const;

  // Runs `operation(const EngineCredentials&)` (an awaitable<expected<T, ApiError>>; the copy
  // it gets lives until that awaitable has finished) until it succeeds
  // or fails for good: network failures, 408, 429 and 5xx are sent at most three times (5 s,
  // then 15 s between), a 401 clears the slot and waits for a new token without using up an
  // attempt. The failure is the last error's display text.
  template <typename Operation>
  auto call_with_retry(std::string label, Operation operation) const
      -> boost::asio::awaitable<std::expected<typename detail::AwaitedExpected<std::invoke_result_t<
                                                  Operation&, const EngineCredentials&>>::Value,
                                              std::string>> {
    int failed_attempts = 0;
    for (;;) {
      auto look = co_await look_up();
      if (look.user_changed) co_return std::unexpected(user_changed_text());
      if (!look.credentials) {
        auto waited = co_await wait_for_token("expired");
        if (!waited) co_return std::unexpected(std::move(waited.error()));
        continue;
      }
      // Owned here until the attempt has ended: the operation may hold on to it by reference.
      const EngineCredentials credentials = std::move(*look.credentials);
      auto attempt = operation(credentials);
      auto result = co_await std::move(attempt);
      if (result) {
        if constexpr (std::is_void_v<std::remove_cvref_t<decltype(*result)>>) {
          co_return std::expected<void, std::string>{};
        } else {
          co_return std::move(*result);
        }
      }
      const ApiError error = std::move(result.error());
      const ErrorClass kind = classify(error);
      if (kind == ErrorClass::unauthorized) {
        TAVIO_WARN("session_engine", "[session_engine] {} unauthorized \u2014 clearing stale creds",
                   label);
        co_await clear_credentials();
        auto waited = co_await wait_for_token("unauthorized");
        if (!waited) co_return std::unexpected(std::move(waited.error()));
        continue;
      }
      if (kind == ErrorClass::retryable && failed_attempts < kMaxAttempts - 1) {
        const auto delay = kBackoff[static_cast<std::size_t>(failed_attempts)];
        TAVIO_WARN("session_engine",
                   "[session_engine] {} attempt {}/{} failed: {}, retrying in {}s", label,
                   failed_attempts + 1, kMaxAttempts, error.display(), delay.count());
        auto slept = co_await sleep_or_cancel(delay);
        if (!slept) co_return std::unexpected(std::string(kCancelledText));
        ++failed_attempts;
        continue;
      }
      co_return std::unexpected(error.display());
    }
  }

 private:
  struct Look {
    std::optional<EngineCredentials> credentials;
    bool user_changed = false;
  };
  boost::asio::awaitable<Look> look_up() const;
  // Empties the slot, unless it already belongs to another user.
  boost::asio::awaitable<void> clear_credentials() const;

  const EngineContext* context_;
  std::uint64_t user_generation_;
};

}  // namespace tavio::app::engine
