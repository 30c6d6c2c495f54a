#pragma once
// The running firmware update as the device manager holds it: the single cancellation slot, the
// coordinator task that drives the recorder (its body is given, so the actor's bookkeeping does
// not depend on how an image is transferred), and the forwarder that turns the coordinator's
// events into actor messages, in order.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "plugins/quorvelle/actor/device_manager_command.h"
#include "plugins/quorvelle/actor/ota_messages.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

inline constexpr std::size_t kOtaEventChannelCapacity = 32;
inline constexpr std::uint8_t kOtaMinBatteryPercent = 20;

// What one update's coordinator is handed. It sends its events on `events` (the last one
// completed or failed) and ends by letting `events` go; `cancelled` is cancelled on request.
struct OtaUpdate {
  FirmwareSource source;
  TransportKind mode = TransportKind::Ble;
  std::shared_ptr<ble::Transport> transport;
  runtime::mpsc::Sender<OtaEvent> events;
  runtime::CancellationToken cancelled;
};

using OtaCoordinatorBody = std::function<boost::asio::awaitable<void>(OtaUpdate update)>;

class OtaCoordinator {
 public:
  // Fills `slot` and spawns `body` on `runtime`. An occupied slot refuses with OtaAlreadyActive,
  // and a missing body with NotImplemented; either way what it was given is let go, which
  // closes the event channel.
  static std::expected<void, QuorvelleError> start(runtime::Runtime& runtime,
                                                   const OtaCoordinatorBody& body,
                                                   std::optional<runtime::CancellationToken>& slot,
                                                   OtaUpdate update);
  // Takes the token out of `slot` and cancels it; false when nothing was running.
  static bool cancel(std::optional<runtime::CancellationToken>& slot);
};

// Relays each event as OtaFinished into the actor queue, waiting for room (an event the actor
// can no longer take is dropped), and clears `events_open` once the coordinator has let its
// sender go.
boost::asio::awaitable<void> forward_ota_events(runtime::mpsc::Receiver<OtaEvent> events,
                                                ActorQueueSender actor_tx,
                                                std::shared_ptr<OtaEventSink> sink,
                                                std::shared_ptr<std::atomic<bool>> events_open);

}  // namespace tavio::quorvelle
