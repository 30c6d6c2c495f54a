#include "plugins/quorvelle/actor/ota_coordinator.h"

#include <utility>

#include "runtime/runtime.h"

namespace tavio::quorvelle {

namespace {

// The body is held by the task's own frame: the caller's copy may go before the update ends.
boost::asio::awaitable<void> run_coordinator(OtaCoordinatorBody body, OtaUpdate update) {
  co_await body(std::move(update));
}

}  // namespace

std::expected<void, QuorvelleError> OtaCoordinator::start(
    runtime::Runtime& runtime, const OtaCoordinatorBody& body,
    std::optional<runtime::CancellationToken>& slot, OtaUpdate update) {
  if (slot) return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive));
  if (!body) {
    return std::unexpected(
        QuorvelleError::not_implemented("the firmware-update coordinator is not installed"));
  }
  runtime::CancellationToken token;
  update.cancelled = token;
  slot.emplace(std::move(token));
  runtime.spawn_detached(run_coordinator(body, std::move(update)), "quorvelle ota coordinator");
  return {};
}

bool OtaCoordinator::cancel(std::optional<runtime::CancellationToken>& slot) {
  if (!slot) return false;
  auto token = std::move(*slot);
  slot.reset();
  token.cancel();
  return true;
}

boost::asio::awaitable<void> forward_ota_events(runtime::mpsc::Receiver<OtaEvent> events,
                                                ActorQueueSender actor_tx,
                                                std::shared_ptr<OtaEventSink> sink,
                                                std::shared_ptr<std::atomic<bool>> events_open) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) break;
    DeviceManagerCommand message = command::OtaFinished{std::move(*event), sink};
    // An actor instance that is gone cannot account for the event; the next one still might.
    (void)co_await actor_tx.send(std::move(message));
  }
  events_open->store(false);
}

}  // namespace tavio::quorvelle
