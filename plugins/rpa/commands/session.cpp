#include "plugins/rpa/commands/session.h"

#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::rpa {
namespace {

CommandResult null_or_error(const std::expected<void, RpaError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

boost::asio::awaitable<void> create_session_command(shell::Call call) {
  auto session_id = call.arg<std::string>("sessionId");
  if (!session_id) {
    call.reject(session_id.error());
    co_return;
  }
  auto state = session_state_of(call);
  if (!state) co_return;
  auto guard = co_await state->session.lock();
  auto created = create_session_impl(*guard, std::move(*session_id), runtime::now());
  guard.unlock();
  answer(call, null_or_error(created));
}

boost::asio::awaitable<void> destroy_session_command(shell::Call call) {
  auto session_id = call.arg<std::string>("sessionId");
  if (!session_id) {
    call.reject(session_id.error());
    co_return;
  }
  auto state = session_state_of(call);
  if (!state) co_return;
  auto guard = co_await state->session.lock();
  auto destroyed = destroy_session_impl(*guard, *session_id);
  guard.unlock();
  if (destroyed) {
    // What the session left pressed goes up with it.
    auto platform = call.app.try_state<RpaPlatform>();
    if (platform && platform->uia.input && !platform->held->empty()) {
      auto release = [platform] { platform->held->release_all(*platform->uia.input); };
      auto released = co_await call.app.runtime().spawn_blocking(std::move(release));
      (void)released;
    }
  }
  answer(call, null_or_error(destroyed));
}

}  // namespace tavio::rpa
