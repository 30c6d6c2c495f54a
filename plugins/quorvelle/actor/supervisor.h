#pragma once
// The supervisor owns the device-manager actor: it forwards every message of the handle queue
// into the current instance's queue, checks the instance with a heartbeat every 20 s, and
// replaces an instance that stops answering or ends, at most four times for the life of the
// process. It ends when every handle is gone or the budget is spent.
//
// A busy actor is not a wedged one: while a long handler runs, its queue fills and the heartbeat
// waits behind it. A 20 s window of waiting (for room, or for the reply) counts as a miss only
// when the instance showed no life in it (ActorLiveness). A message waits for room as long as
// that holds and is never dropped: one that reached no instance goes to the next.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "plugins/quorvelle/actor/device_manager.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

inline constexpr std::chrono::seconds kHeartbeatInterval{20};
inline constexpr std::chrono::seconds kHeartbeatReplyTimeout{20};
inline constexpr std::uint32_t kMaxHeartbeatMisses = 3;
inline constexpr std::uint32_t kRestartBudget = 5;
inline constexpr std::chrono::seconds kRespawnBackoff{2};

// Starts one actor instance on its fresh queue; `actor_tx` is a clone of that queue's sender.
using ActorEntry =
    std::function<runtime::JoinHandle<void>(runtime::Runtime& runtime, ActorQueueReceiver commands,
                                            ActorQueueSender actor_tx, ActorContext context)>;

struct SupervisorContext {
  runtime::Runtime* runtime = nullptr;
  ActorContext actor;
  ActorEntry spawn_actor;
};

boost::asio::awaitable<void> run_supervisor(ActorQueueReceiver cmd_rx, SupervisorContext context);

}  // namespace tavio::quorvelle
