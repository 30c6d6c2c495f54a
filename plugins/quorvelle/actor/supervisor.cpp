#include "plugins/quorvelle/actor/supervisor.h"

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
enum class Forwarded { Delivered, ActorGone, TimedOut };

// A full actor queue is waited on no longer than a heartbeat reply: an instance that stopped
// taking messages must not hold the supervisor (and with it the heartbeat) for ever.
boost::asio::awaitable<Forwarded> forward(ActorQueueSender& actor_tx,
                                          DeviceManagerCommand message) {
  auto sent = co_await runtime::timeout(kHeartbeatReplyTimeout, actor_tx.send(std::move(message)));
  if (!sent) co_return Forwarded::TimedOut;
  if (!*sent) co_return Forwarded::ActorGone;
  co_return Forwarded::Delivered;
}

// Sends one heartbeat and waits for its answer; false when it counts as a miss (logged here).
boost::asio::awaitable<std::variant<bool, SupervisorExit>> heartbeat(ActorQueueSender& actor_tx,
                                                                     std::uint32_t& misses) {
  auto [reply_tx, reply_rx] = runtime::oneshot::channel<std::monostate>();
  DeviceManagerCommand ping = command::Ping{std::move(reply_tx)};
  const Forwarded sent = co_await forward(actor_tx, std::move(ping));
  if (sent == Forwarded::ActorGone) co_return SupervisorExit::ActorDied;
  if (sent == Forwarded::TimedOut) {
    ++misses;
    TAVIO_ERROR(kVerify,
                "[Quorvelle] actor_wedged: heartbeat could not be queued within {}s (miss {}/{})",
                kHeartbeatReplyTimeout.count(), misses, kMaxHeartbeatMisses);
    co_return false;
  }
  auto reply = co_await runtime::timeout(kHeartbeatReplyTimeout, reply_rx.recv());
  if (!reply) {
    ++misses;
    TAVIO_ERROR(kVerify, "[Quorvelle] actor_wedged: heartbeat timed out after {}s (miss {}/{})",
                kHeartbeatReplyTimeout.count(), misses, kMaxHeartbeatMisses);
    co_return false;
  }
  if (!*reply) {
    ++misses;
    TAVIO_WARN(kVerify, "[supervisor] heartbeat reply dropped (miss {}/{})", misses,
               kMaxHeartbeatMisses);
    co_return false;
  }
  if (misses > 0) TAVIO_INFO(kVerify, "[supervisor] heartbeat recovered after {} miss(es)", misses);
  misses = 0;
  TAVIO_DEBUG(kVerify, "[Quorvelle] heartbeat ok");
  co_return true;
}

boost::asio::awaitable<SupervisorExit> serve(ActorQueueReceiver& cmd_rx,
                                             ActorQueueSender& actor_tx) {
  // Missed ticks come at once afterwards, so a wedged actor collects its misses ~20 s apart.
  runtime::Interval ticks(kHeartbeatInterval, runtime::MissedTicks::burst);
  co_await ticks.tick();
  std::uint32_t misses = 0;
  for (;;) {
    auto next = co_await runtime::select(runtime::on(ticks), runtime::on(cmd_rx));
    if (next.index() == 1) {
      auto& message = std::get<1>(next);
      if (!message) co_return SupervisorExit::HandleDropped;
      const Forwarded forwarded = co_await forward(actor_tx, std::move(*message));
      if (forwarded == Forwarded::ActorGone) co_return SupervisorExit::ActorDied;
      if (forwarded == Forwarded::Delivered) continue;
      // The message is lost with the timed-out send: its caller sees the actor as closed.
      ++misses;
      TAVIO_ERROR(kVerify, "[Quorvelle] actor_wedged: actor queue stayed full for {}s (miss {}/{})",
                  kHeartbeatReplyTimeout.count(), misses, kMaxHeartbeatMisses);
    } else {
      auto beat = co_await heartbeat(actor_tx, misses);
      if (auto* exit = std::get_if<SupervisorExit>(&beat)) co_return *exit;
    }
    if (misses >= kMaxHeartbeatMisses) co_return SupervisorExit::ActorWedged;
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
  for (;;) {
    auto [actor_tx, actor_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
    auto actor =
        context.spawn_actor(*context.runtime, std::move(actor_rx), actor_tx, context.actor);
    const SupervisorExit exit = co_await serve(cmd_rx, actor_tx);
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
  // Requests still queued are dropped with `cmd_rx`: their callers see the actor as closed.
  cmd_rx.close();
}

}  // namespace tavio::quorvelle
