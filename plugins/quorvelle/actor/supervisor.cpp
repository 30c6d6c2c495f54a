#include "plugins/quorvelle/actor/supervisor.h"

#include <optional>
#include <utility>
#include <variant>

#include "base/log.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

// Lines that verify the Bluetooth path share one log target.
constexpr const char* kVerify = "ble_verify";

enum class SupervisorExit { HandleDropped, ActorDied, ActorWedged };
enum class Forwarded { Delivered, ActorGone, Wedged };

// What the supervisor knows of the current instance.
struct Watch {
  ActorQueueSender& actor_tx;
  const ActorLiveness& liveness;
  std::uint32_t misses = 0;
};

bool closed(const runtime::ChannelError& error) {
  return error.is(runtime::ChannelError::Kind::closed);
}

// The instance answered or showed life: a streak of misses before it is over.
void note_alive(Watch& watch) {
  if (watch.misses > 0) {
    TAVIO_INFO(kVerify, "[supervisor] heartbeat recovered after {} miss(es)", watch.misses);
  }
  watch.misses = 0;
}

// A window of waiting in which the actor showed life is no miss: its handler is busy, not hung.
bool busy_not_wedged(Watch& watch, runtime::TimePoint since) {
  if (!watch.liveness.alive_since(since)) return false;
  TAVIO_DEBUG(kVerify, "[supervisor] actor busy: its handler is still working");
  note_alive(watch);
  return true;
}

// Waits for room for `held` as long as the actor takes messages or shows life; a window of 20 s
// without either counts as a miss. The message never leaves `held` undelivered: one that did not
// reach this instance goes to the next.
boost::asio::awaitable<Forwarded> forward(Watch& watch, std::optional<DeviceManagerCommand>& held) {
  for (;;) {
    const runtime::TimePoint since = runtime::now();
    auto sent = co_await watch.actor_tx.send_within(std::move(*held), kHeartbeatReplyTimeout);
    if (sent) {
      held.reset();
      co_return Forwarded::Delivered;
    }
    held.emplace(std::move(sent.error().value));
    if (closed(sent.error().error)) co_return Forwarded::ActorGone;
    if (busy_not_wedged(watch, since)) continue;
    ++watch.misses;
    TAVIO_ERROR(kVerify, "[Quorvelle] actor_wedged: actor queue stayed full for {}s (miss {}/{})",
                kHeartbeatReplyTimeout.count(), watch.misses, kMaxHeartbeatMisses);
    if (watch.misses >= kMaxHeartbeatMisses) co_return Forwarded::Wedged;
  }
}

// Sends one heartbeat and waits for its answer, for as long as the actor shows life; a miss is
// counted (and logged) here. Ends the instance only when the actor is gone.
boost::asio::awaitable<std::optional<SupervisorExit>> heartbeat(Watch& watch) {
  auto [reply_tx, reply_rx] = runtime::oneshot::channel<std::monostate>();
  std::optional<DeviceManagerCommand> ping =
      DeviceManagerCommand(command::Ping{std::move(reply_tx)});
  for (;;) {
    const runtime::TimePoint since = runtime::now();
    auto sent = co_await watch.actor_tx.send_within(std::move(*ping), kHeartbeatReplyTimeout);
    if (sent) break;
    if (closed(sent.error().error)) co_return SupervisorExit::ActorDied;
    ping.emplace(std::move(sent.error().value));
    if (busy_not_wedged(watch, since)) continue;
    ++watch.misses;
    TAVIO_ERROR(kVerify,
                "[Quorvelle] actor_wedged: heartbeat could not be queued within {}s (miss {}/{})",
                kHeartbeatReplyTimeout.count(), watch.misses, kMaxHeartbeatMisses);
    co_return std::nullopt;
  }
  for (;;) {
    const runtime::TimePoint since = runtime::now();
    auto reply = co_await runtime::timeout(kHeartbeatReplyTimeout, reply_rx.recv());
    if (!reply) {
      if (busy_not_wedged(watch, since)) continue;
      ++watch.misses;
      TAVIO_ERROR(kVerify, "[Quorvelle] actor_wedged: heartbeat timed out after {}s (miss {}/{})",
                  kHeartbeatReplyTimeout.count(), watch.misses, kMaxHeartbeatMisses);
      co_return std::nullopt;
    }
    if (!*reply) {
      ++watch.misses;
      TAVIO_WARN(kVerify, "[supervisor] heartbeat reply dropped (miss {}/{})", watch.misses,
                 kMaxHeartbeatMisses);
      co_return std::nullopt;
    }
    break;
  }
  note_alive(watch);
  TAVIO_DEBUG(kVerify, "[Quorvelle] heartbeat ok");
  co_return std::nullopt;
}

boost::asio::awaitable<SupervisorExit> serve(ActorQueueReceiver& cmd_rx, Watch& watch,
                                             std::optional<DeviceManagerCommand>& held) {
  // Missed ticks come at once afterwards, so a wedged actor collects its misses ~20 s apart.
  runtime::Interval ticks(kHeartbeatInterval, runtime::MissedTicks::burst);
  co_await ticks.tick();
  for (;;) {
    if (!held) {
      auto next = co_await runtime::select(runtime::on(ticks), runtime::on(cmd_rx));
      if (next.index() == 0) {
        auto exit = co_await heartbeat(watch);
        if (exit) co_return *exit;
        if (watch.misses >= kMaxHeartbeatMisses) co_return SupervisorExit::ActorWedged;
        continue;
      }
      auto& message = std::get<1>(next);
      if (!message) co_return SupervisorExit::HandleDropped;
      held.emplace(std::move(*message));
    }
    const Forwarded forwarded = co_await forward(watch, held);
    if (forwarded == Forwarded::ActorGone) co_return SupervisorExit::ActorDied;
    if (forwarded == Forwarded::Wedged) co_return SupervisorExit::ActorWedged;
  }
}

void publish_restarted(const SharedDeviceState& state) {
  state.publish_modified([](DeviceState& s) {
    s.connection_state = {ConnectionKind::Disconnected};
    s.error_message = "QUORVELLE_SERVICE_RESTARTED";
    s.device_id.reset();
    s.device_name.reset();
    s.serial_number.reset();
    s.session_id.reset();
    s.recording_started_at.reset();
    s.recording_file_name.reset();
    s.recording_duration_secs.reset();
    s.recording_state = DeviceRecordingState::Idle;
    s.bulk_sync_active = false;
    s.ota_in_progress = false;
    s.recording_pre_existing = false;
  });
}

void publish_permanently_failed(const SharedDeviceState& state) {
  state.publish_modified([](DeviceState& s) {
    s.connection_state = {ConnectionKind::Disconnected};
    s.error_message = "QUORVELLE_SERVICE_PERMANENTLY_FAILED";
  });
}

}  // namespace

boost::asio::awaitable<void> run_supervisor(ActorQueueReceiver cmd_rx, SupervisorContext context) {
  std::uint32_t restart_count = 0;
  // A message taken from the handle queue that no instance has received yet.
  std::optional<DeviceManagerCommand> held;
  for (;;) {
    auto [actor_tx, actor_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
    ActorContext instance = context.actor;
    instance.liveness = ActorLiveness{};
    const ActorLiveness liveness = instance.liveness;
    auto actor =
        context.spawn_actor(*context.runtime, std::move(actor_rx), actor_tx, std::move(instance));
    Watch watch{actor_tx, liveness};
    const SupervisorExit exit = co_await serve(cmd_rx, watch, held);
    if (exit == SupervisorExit::HandleDropped) {
      TAVIO_INFO(kVerify, "[supervisor] handle dropped, shutting down");
      actor.abort();
      break;
    }
    if (exit == SupervisorExit::ActorWedged) {
      TAVIO_ERROR(
          kVerify,
          "[supervisor] actor_wedged_restart: aborting and respawning (count={}, budget={})",
          restart_count + 1, kRestartBudget);
      actor.abort();
    } else {
      auto joined = co_await actor.join();
      if (!joined) {
        TAVIO_ERROR(kVerify, "[Quorvelle] actor_died: actor task PANICKED ({}) — respawning",
                    joined.error().to_string());
      } else {
        TAVIO_WARN(kVerify, "[supervisor] actor task ended cleanly (cmd_rx dropped) — respawning");
      }
    }
    ++restart_count;
    if (restart_count >= kRestartBudget) {
      TAVIO_ERROR(kVerify,
                  "[supervisor] restart budget ({}) exhausted, giving up — app restart required",
                  kRestartBudget);
      publish_permanently_failed(context.actor.state);
      break;
    }
    publish_restarted(context.actor.state);
    TAVIO_WARN(kVerify, "[supervisor] respawning actor after {}s backoff", kRespawnBackoff.count());
    co_await runtime::sleep(kRespawnBackoff);
  }
  TAVIO_INFO(kVerify, "[supervisor] loop exited");
  // Requests still queued (and one held back) are dropped with their reply senders: their callers
  // see the actor as closed.
  cmd_rx.close();
}

}  // namespace tavio::quorvelle
