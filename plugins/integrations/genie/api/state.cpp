/*
 * Each coroutine here waits for the mutex around the one optional client and holds the guard until
 * it returns, so a read or swap of the slot is a single step for other callers; try_take() gives
 * up instead of waiting.
 */
#include "plugins/integrations/genie/api/state.h"

#include <utility>

namespace tavio::genie {

boost::asio::awaitable<std::optional<GenieClient>> GenieState::client() {
  auto stored = co_await client_.lock();
  co_return *stored;
}

boost::asio::awaitable<void> GenieState::store(GenieClient client) {
  auto stored = co_await client_.lock();
  *stored = std::move(client);
}

boost::asio::awaitable<std::optional<GenieClient>> GenieState::replace(GenieClient client) {
  auto stored = co_await client_.lock();
  co_return std::exchange(*stored, std::move(client));
}

std::optional<GenieClient> GenieState::try_take() {
  auto stored = client_.try_lock();
  if (!stored) return std::nullopt;
  // The first star opens the try_lock() result, the second reaches the guarded slot.
  return std::exchange(**stored, std::nullopt);
}

boost::asio::awaitable<std::optional<GenieClient>> GenieState::take() {
  auto stored = co_await client_.lock();
  co_return std::exchange(*stored, std::nullopt);
}

}  // namespace tavio::genie
