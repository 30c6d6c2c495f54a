#pragma once
// The waiting that every channel does the same way. A receiving call first tries without
// waiting; while the answer is "empty" it parks on the channel's readiness queue (a coroutine)
// or on that queue with a deadline (a plain thread), and tries again once woken. Readiness
// queues hand out nothing, so a wait that is cancelled or times out takes nothing either.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/channel_error.h"
#include "runtime/wait_queue.h"

namespace tavio::runtime::detail {

// True when a non-waiting attempt has its answer: a value, or any failure but "empty".
template <typename Result>
bool settled(const Result& result) {
  return result.has_value() || !result.error().is(ChannelError::Kind::empty);
}

template <auto Ready, typename Arg>
bool call_ready(void* arg) {
  return (static_cast<Arg*>(arg)->*Ready)();
}

// Parking on `queue` of `state` (guarded by state->mutex, which the target keeps alive): the
// member `Ready` of `arg` runs under that mutex just before parking, as WaitTarget::ready.
template <auto Ready, typename State, typename Arg>
WaitTarget wait_target(const std::shared_ptr<State>& state, WaitQueue& queue, Arg& arg) {
  return WaitTarget{.mutex = std::shared_ptr<std::mutex>(state, &state->mutex),
                    .queue = &queue,
                    .ready = &call_ready<Ready, Arg>,
                    .ready_arg = const_cast<void*>(static_cast<const void*>(&arg))};
}

// Calls the member `Attempt` of `receiver` (which takes the channel's lock itself and never
// waits) until it settles, parking on receiver.readiness() in between.
template <auto Attempt, typename Receiver>
auto wait_settled(Receiver& receiver) -> boost::asio::awaitable<decltype((receiver.*Attempt)())> {
  for (;;) {
    auto result = (receiver.*Attempt)();
    if (settled(result)) co_return result;
    co_await wait(receiver.readiness(), [] {});
  }
}

// Locks `mutex` and calls `attempt` under it until it returns true, parking on `queue` between
// tries. False when `timeout` passed first.
bool wait_blocking_until(std::mutex& mutex, WaitQueue& queue,
                         std::optional<std::chrono::steady_clock::duration> timeout,
                         FunctionRef<bool()> attempt);

// For plain threads: calls `attempt` under `mutex` until it settles, parking on `queue` in
// between; "timed out" once `timeout` has passed (forever without one).
template <typename Attempt>
auto settle_blocking(std::mutex& mutex, WaitQueue& queue,
                     std::optional<std::chrono::steady_clock::duration> timeout, Attempt attempt)
    -> std::invoke_result_t<Attempt&> {
  std::optional<std::invoke_result_t<Attempt&>> result;
  auto try_once = [&] {
    result.emplace(attempt());
    return settled(*result);
  };
  if (!wait_blocking_until(mutex, queue, timeout, try_once)) {
    return std::unexpected(ChannelError::timed_out());
  }
  return std::move(*result);
}

}  // namespace tavio::runtime::detail
