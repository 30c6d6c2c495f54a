/*
 * Watches one recorder link from its own loop and tells the actor, by signals, when to check it,
 * when it is lost and when to try again. While the link is healthy, ticks ask for health checks
 * and measure how long the recorder has been silent. Too long a silence, or the actor's own report
 * of a lost transport, switches the loop to counted reconnect attempts with growing waits, until
 * the actor reports success or the time window runs out. Recording, bulk sync and firmware updates
 * suspend the silence check. All state belongs to the one coroutine; the actor reaches it through
 * the command channel, the watched state, the abort flag and the reply stamp.
 */
#include "plugins/quorvelle/actor/device_monitor.h"

#include <cstdint>
#include <variant>

#include "base/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceMonitorTarget = "quorvelle::actor::device_monitor";

struct Healthy {};
struct Reconnecting {
  std::uint32_t attempt = 0;
  runtime::TimePoint deadline;
};
// Nothing leads out of this state: ReconnectSucceeded and TransportLost are ignored in it, so the
// loop sends no more signals and waits for Stop or for both its inputs to close.
struct TimedOut {};
using MonitorState = std::variant<Healthy, Reconnecting, TimedOut>;

// One flag is enough to suspend health checks. Any recording state other than Idle counts as
// recording.
struct BusyFlags {
  bool recording = false;
  bool bulk_sync = false;
  bool ota = false;

  static BusyFlags of(const DeviceState& state) {
    return {state.recording_state != DeviceRecordingState::Idle, state.bulk_sync_active,
            state.ota_in_progress};
  }
  bool any() const { return recording || bulk_sync || ota; }
};

// The argument is the number of attempts already signalled. Undisturbed, attempt 1 comes 500 ms
// after the loss, attempt 2 another 1 s later, attempt 3 another 2 s later, and each further one
// after 10 s.
runtime::Duration backoff_before(std::uint32_t attempts_made) {
  switch (attempts_made) {
    case 0:
      return 500ms;
    case 1:
      return 1000ms;
    case 2:
      return 2000ms;
    default:
      return 10s;
  }
}

class DeviceMonitor {
 public:
  DeviceMonitor(runtime::mpsc::Receiver<DeviceMonitorCommand> commands,
                runtime::mpsc::Sender<DeviceMonitorSignal> signals, DeviceStateWatcher watcher,
                std::shared_ptr<std::atomic<bool>> usb_abort, BatteryReplyStamp replies)
      : commands_(std::move(commands)),
        signals_(std::move(signals)),
        watcher_(std::move(watcher)),
        usb_abort_(std::move(usb_abort)),
        replies_(std::move(replies)),
        ticks_(kMonitorTickPeriod, runtime::MissedTicks::burst) {}

  boost::asio::awaitable<void> run() {
    // Silence is measured from here; with the default time point the first check could take the
    // link for long dead.
    last_response_ = runtime::now();
    co_await ticks_.tick();
    busy_ = BusyFlags::of(watcher_.snapshot());
    bool running = true;
    while (running) {
      const bool healthy = std::holds_alternative<Healthy>(state_);
      auto* reconnecting = std::get_if<Reconnecting>(&state_);
      // After a timeout the tick and the back-off branch are both off, so with both inputs closed
      // nothing could wake the select again.
      if (!healthy && !reconnecting && watch_closed_ && commands_closed_) break;
      // The wait is built anew on each pass, so a command or state change that arrives first
      // starts it over.
      const runtime::Duration backoff = backoff_before(reconnecting ? reconnecting->attempt : 0);
      auto waiting = runtime::select(runtime::on(ticks_).when(healthy),
                                     runtime::on(watcher_.receiver()).when(!watch_closed_),
                                     runtime::on(commands_).when(!commands_closed_),
                                     runtime::after(backoff).when(reconnecting != nullptr));
      auto outcome = co_await std::move(waiting);
      switch (outcome.index()) {
        case 0:
          on_tick(healthy && !busy_.any());
          break;
        case 1:
          if (std::get<1>(outcome)) {
            on_state_change();
          } else {
            // A closed source is taken out of the select, so that it cannot keep waking the loop.
            // The same goes for commands below, and a healthy monitor runs on without either.
            watch_closed_ = true;
          }
          break;
        case 2: {
          auto& command = std::get<2>(outcome);
          if (command) {
            running = on_command(*command);
          } else {
            commands_closed_ = true;
          }
          break;
        }
        default:
          running = on_backoff_elapsed();
          break;
      }
    }
    TAVIO_DEBUG(kDeviceMonitorTarget, "[DeviceMonitor] Monitor loop exited");
  }

 private:
  // False: the event was dropped.
  bool send_event(DeviceMonitorSignal signal) {
    // try_send does not wait: a full channel costs one signal instead of stalling the loop.
    auto sent = signals_.try_send(std::move(signal));
    if (sent) return true;
    TAVIO_WARN(kDeviceMonitorTarget, "[DeviceMonitor] event dropped: {}",
               sent.error().error.is(runtime::ChannelError::Kind::full) ? "no available capacity"
                                                                        : "channel closed");
    return false;
  }

  void enter_reconnecting() {
    // The deadline is fixed once for the whole reconnect phase, not per attempt, and the addition
    // saturates so that a very long window cannot overflow.
    state_ = Reconnecting{0, runtime::saturating_add(runtime::now(), kReconnectWindow)};
    // Pings from before the loss must not hold back the silence verdict after a reconnect.
    pings_waiting_ = 0;
  }

  // An answer the actor has not read yet still counts from when it arrived.
  void take_heard_reply() {
    const auto heard = replies_.last_heard();
    // The clock only moves forward here, and a stamp already counted is not counted again.
    if (!heard || *heard <= last_response_) return;
    last_response_ = *heard;
    battery_seen_ = true;
  }

  void on_tick(bool health_active) {
    const runtime::TimePoint now = runtime::now();
    if (!health_active) {
      // Moving the clock along while busy keeps that time from counting as silence.
      last_response_ = now;
      return;
    }
    take_heard_reply();
    const auto silence = now - last_response_;
    // Must come before the disconnect check: with a ping still queued, the silence says nothing
    // about the recorder.
    if (silence > kSilenceLimit && pings_waiting_ > 0) {
      // The actor is still busy and has not asked yet: one ping waiting is enough.
      TAVIO_DEBUG(kDeviceMonitorTarget,
                  "[DeviceMonitor] Health ping not taken yet, the actor is busy");
      return;
    }
    if (silence > kSilenceLimit) {
      const double seconds = std::chrono::duration<double>(silence).count();
      TAVIO_WARN(kDeviceMonitorTarget,
                 "[DeviceMonitor] Device disconnected (no response for {:.1f}s)", seconds);
      send_event({DeviceMonitorSignal::DisconnectDetected{}});
      enter_reconnecting();
      health_ticks_ = battery_replies_ = 0;
      return;
    }
    ++health_ticks_;
    // Several replies between two ticks count once, so the summary reads for example BAT 4/5 when
    // one of five rounds had no answer.
    if (battery_seen_) ++battery_replies_;
    battery_seen_ = false;
    if (health_ticks_ >= 5) {
      TAVIO_DEBUG(kDeviceMonitorTarget, "[DeviceMonitor] Healthy ({} rounds: BAT {}/{})",
                  health_ticks_, battery_replies_, health_ticks_);
      health_ticks_ = battery_replies_ = 0;
    }
    // A dropped ping is not counted, since the actor could never report it as taken and the count
    // would stay above zero.
    if (send_event({DeviceMonitorSignal::HealthCheckDue{}})) ++pings_waiting_;
  }

  void on_state_change() {
    const BusyFlags next = BusyFlags::of(watcher_.snapshot());
    // Compares one flag before and after and acts only on a change, so busy_ may be replaced only
    // after all three calls.
    const auto follow = [this](bool before, bool after, const char* active, const char* ended) {
      if (before == after) return;
      if (after) {
        TAVIO_INFO(kDeviceMonitorTarget, "{}", active);
      } else {
        TAVIO_INFO(kDeviceMonitorTarget, "{}", ended);
        // A busy phase that ends gives the recorder a full silence allowance again.
        last_response_ = runtime::now();
      }
    };
    follow(busy_.recording, next.recording,
           "[DeviceMonitor] Recording active \xE2\x80\x94 health pings suppressed",
           "[DeviceMonitor] Recording stopped \xE2\x80\x94 health pings resumed");
    follow(busy_.bulk_sync, next.bulk_sync,
           "[DeviceMonitor] Bulk sync active \xE2\x80\x94 health pings suppressed",
           "[DeviceMonitor] Bulk sync ended \xE2\x80\x94 health pings resumed");
    follow(busy_.ota, next.ota,
           "[DeviceMonitor] OTA in progress \xE2\x80\x94 health pings suppressed",
           "[DeviceMonitor] OTA ended \xE2\x80\x94 health pings resumed");
    busy_ = next;
  }

  // False: leave the loop.
  bool on_command(DeviceMonitorCommand command) {
    switch (command) {
      case DeviceMonitorCommand::Stop:
        TAVIO_DEBUG(kDeviceMonitorTarget, "[DeviceMonitor] Stop command received");
        return false;
      case DeviceMonitorCommand::BatteryResponse:
        last_response_ = runtime::now();
        battery_seen_ = true;
        return true;
      // Delivered data proves the recorder alive, but it is not a battery reply and stays out of
      // the summary.
      case DeviceMonitorCommand::RecorderDelivering:
        last_response_ = runtime::now();
        return true;
      case DeviceMonitorCommand::HealthCheckTaken:
        // The count is reset when reconnecting starts, so a late acknowledgement can find it at
        // zero; without the guard the unsigned value would wrap.
        if (pings_waiting_ > 0) --pings_waiting_;
        return true;
      case DeviceMonitorCommand::ReconnectSucceeded:
        if (!std::holds_alternative<Reconnecting>(state_)) return true;
        TAVIO_INFO(kDeviceMonitorTarget, "[DeviceMonitor] Reconnect succeeded, back to healthy");
        state_ = Healthy{};
        last_response_ = runtime::now();
        send_event({DeviceMonitorSignal::ReconnectSucceeded{}});
        return true;
      case DeviceMonitorCommand::ReconnectAttemptFailed:
        // The next attempt keeps to the back-off schedule.
        return true;
      case DeviceMonitorCommand::TransportLost:
        // A repeated report while reconnecting must not reset the attempt count or extend the
        // deadline.
        if (!std::holds_alternative<Healthy>(state_)) return true;
        TAVIO_INFO(kDeviceMonitorTarget,
                   "[DeviceMonitor] Transport lost, entering reconnect mode immediately");
        send_event({DeviceMonitorSignal::DisconnectDetected{}});
        enter_reconnecting();
        return true;
    }
    return true;
  }

  // False: leave the loop.
  bool on_backoff_elapsed() {
    // The get cannot throw: the back-off branch is armed only while this state is held, and
    // nothing changes it in between.
    auto& reconnecting = std::get<Reconnecting>(state_);
    // The flag is looked at only when a wait ends, so an abort can take up to a full back-off to
    // show. It ends the loop without a signal to the actor; a null pointer means no abort.
    if (usb_abort_ && usb_abort_->load()) {
      TAVIO_INFO(kDeviceMonitorTarget,
                 "[DeviceMonitor] Reconnect aborted by external signal (USB connected) "
                 "\xE2\x80\x94 exiting loop");
      return false;
    }
    if (runtime::now() > reconnecting.deadline) {
      TAVIO_WARN(kDeviceMonitorTarget, "[DeviceMonitor] Reconnect timeout after {} attempts",
                 reconnecting.attempt);
      send_event({DeviceMonitorSignal::ReconnectFailed{"TIMEOUT"}});
      // Replacing the state destroys what the reference points to, so the attempt count has to be
      // logged before this.
      state_ = TimedOut{};
      return true;
    }
    // Counted before it is signalled, so the first attempt is number 1, and a dropped signal still
    // uses up its number.
    ++reconnecting.attempt;
    TAVIO_INFO(kDeviceMonitorTarget, "[DeviceMonitor] Reconnect attempt {} ({})",
               reconnecting.attempt, reconnecting.attempt <= 3 ? "fast" : "long-term");
    send_event({DeviceMonitorSignal::ReconnectAttempt{reconnecting.attempt}});
    return true;
  }

  runtime::mpsc::Receiver<DeviceMonitorCommand> commands_;
  runtime::mpsc::Sender<DeviceMonitorSignal> signals_;
  DeviceStateWatcher watcher_;
  std::shared_ptr<std::atomic<bool>> usb_abort_;
  BatteryReplyStamp replies_;
  runtime::Interval ticks_;
  MonitorState state_ = Healthy{};
  runtime::TimePoint last_response_{};
  std::uint32_t health_ticks_ = 0;
  std::uint32_t battery_replies_ = 0;
  bool battery_seen_ = false;
  // HealthCheckDue signals sent that the actor has not taken yet.
  std::uint32_t pings_waiting_ = 0;
  BusyFlags busy_;
  bool watch_closed_ = false;
  bool commands_closed_ = false;
};

}  // namespace

boost::asio::awaitable<void> run_device_monitor(
    runtime::mpsc::Receiver<DeviceMonitorCommand> commands,
    runtime::mpsc::Sender<DeviceMonitorSignal> signals, DeviceStateWatcher watcher,
    std::shared_ptr<std::atomic<bool>> usb_abort, BatteryReplyStamp replies) {
  // The monitor lives in this coroutine's frame, which outlasts run() because it is awaited here.
  DeviceMonitor monitor(std::move(commands), std::move(signals), std::move(watcher),
                        std::move(usb_abort), std::move(replies));
  co_await monitor.run();
}

}  // namespace tavio::quorvelle
