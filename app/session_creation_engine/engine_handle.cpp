#include "app/session_creation_engine/engine_handle.h"

#include <utility>

namespace tavio::app::engine {

boost::asio::awaitable<std::expected<void, std::string>> submit_session_task(EngineHandle engine,
                                                                             SessionTask task) {
  {
    auto slot = co_await engine.credentials->lock();
    task.user_generation = slot->user_generation;
  }
  auto sending = engine.tasks.send(std::move(task));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::string(kEngineChannelClosed));
  co_return std::expected<void, std::string>{};
}

}  // namespace tavio::app::engine
