// The device monitor on virtual time: pings, loss by silence, busy phases, the reconnect
// schedule and its end, and what it does with each command.
#include "plugins/quorvelle/actor/device_monitor.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using Command = DeviceMonitorCommand;

struct Seen {
  std::string what;
  runtime::Duration at;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.what << "@" << std::chrono::duration<double>(s.at).count();
  }
};

std::string describe(const DeviceMonitorSignal& signal) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, DeviceMonitorSignal::HealthCheckDue>) return "ping";
        if constexpr (std::is_same_v<S, DeviceMonitorSignal::DisconnectDetected>) return "lost";
        if constexpr (std::is_same_v<S, DeviceMonitorSignal::ReconnectAttempt>) {
          return "attempt " + std::to_string(s.attempt);
        }
        if constexpr (std::is_same_v<S, DeviceMonitorSignal::ReconnectSucceeded>) return "back";
        if constexpr (std::is_same_v<S, DeviceMonitorSignal::ReconnectFailed>) {
          return "gave up " + s.reason;
        }
      },
      signal.value);
}

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() {
    auto [state, watcher] = SharedDeviceState::channel();
    state_.emplace(state);
    auto [command_tx, command_rx] = runtime::mpsc::channel<Command>(kMonitorChannelCapacity);
    commands_.emplace(std::move(command_tx));
    auto [signal_tx, signal_rx] = runtime::mpsc::channel<DeviceMonitorSignal>(256);
    signals_.emplace(std::move(signal_rx));
    began_ = rt_.now();
    task_ = rt_.spawn(run_device_monitor(std::move(command_rx), std::move(signal_tx),
                                         std::move(watcher), usb_abort_, replies_));
    rt_.advance(0s);
  }
  ~MonitorTest() override { task_.abort(); }

  // Moves time on in 100 ms steps. Takes every ping at once, as an idle actor does, unless told
  // the actor is busy; answers every ping taken with a battery reply when asked to.
  std::vector<Seen> run_for(runtime::Duration span, bool answer_pings = false,
                            bool take_pings = true) {
    std::vector<Seen> seen;
    const auto until = rt_.now() + span;
    while (rt_.now() < until) {
      rt_.advance(100ms);
      while (auto signal = signals_->try_recv()) {
        seen.push_back({describe(*signal), rt_.now() - began_});
        if (seen.back().what != "ping" || !take_pings) continue;
        command(Command::HealthCheckTaken);
        if (answer_pings) command(Command::BatteryResponse);
      }
    }
    return seen;
  }
  // A battery answer comes off the link now; the actor has not read it.
  void hear_battery_reply() {
    rt_.spawn([](BatteryReplyStamp replies) -> boost::asio::awaitable<void> {
      replies.heard();
      co_return;
    }(replies_));
    rt_.advance(0s);
  }
  void command(Command c) {
    ASSERT_TRUE(commands_->try_send(c).has_value());
    rt_.advance(0s);
  }
  void set_busy(bool recording, bool bulk, bool ota) {
    state_->publish_modified([&](DeviceState& s) {
      s.recording_state = recording ? DeviceRecordingState::Recording : DeviceRecordingState::Idle;
      s.bulk_sync_active = bulk;
      s.ota_in_progress = ota;
    });
    rt_.advance(0s);
  }
  static std::vector<std::string> whats(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.what);
    return out;
  }

  testing::LogCapture logs_{"trace"};
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  std::optional<SharedDeviceState> state_;
  std::optional<runtime::mpsc::Sender<Command>> commands_;
  std::optional<runtime::mpsc::Receiver<DeviceMonitorSignal>> signals_;
  std::shared_ptr<std::atomic<bool>> usb_abort_ = std::make_shared<std::atomic<bool>>(false);
  BatteryReplyStamp replies_;
  runtime::TimePoint began_;
  runtime::JoinHandle<void> task_;
};

TEST_F(MonitorTest, ASilentRecorderIsLostThenReconnectedOnAScheduleUntilTheWindowEnds) {
  const auto seen = run_for(400s);
  std::vector<Seen> expected = {{"ping", 60s},
                                {"lost", 120s},
                                {"attempt 1", 120500ms},
                                {"attempt 2", 121500ms},
                                {"attempt 3", 123500ms}};
  for (int n = 4; n <= 14; ++n) {
    expected.push_back({"attempt " + std::to_string(n), 123500ms + (n - 3) * 10s});
  }
  expected.push_back({"gave up TIMEOUT", 243500ms});
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Device disconnected (no response for 120.0s)"));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Reconnect attempt 3 (fast)"));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Reconnect attempt 4 (long-term)"));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Reconnect timeout after 14 attempts"));
  EXPECT_FALSE(task_.is_finished());
}

TEST_F(MonitorTest, SilenceOfExactlyNinetySecondsIsNotYetALoss) {
  rt_.advance(30s);
  command(Command::BatteryResponse);
  const auto seen = run_for(150s);
  EXPECT_EQ(seen, (std::vector<Seen>{{"ping", 60s}, {"ping", 120s}, {"lost", 180s}}));
}

// A file transfer keeps the actor from asking for the battery: the bytes the recorder delivers
// stand for its replies, however long the transfer runs; once they stop, silence counts again.
TEST_F(MonitorTest, ARecorderDeliveringAFileIsNotLostUntilItFallsSilent) {
  std::vector<Seen> seen;
  for (int notice = 0; notice < 60; ++notice) {  // ten minutes of delivery, a notice each 10 s
    command(Command::RecorderDelivering);
    for (auto& s : run_for(10s)) seen.push_back(s);
  }
  for (const auto& s : seen) EXPECT_EQ(s.what, "ping") << s;
  EXPECT_FALSE(logs_.contains("no response for"));
  const auto after = run_for(130s);
  EXPECT_EQ(
      std::vector<Seen>(after.begin(), after.begin() + std::min<std::size_t>(2, after.size())),
      (std::vector<Seen>{{"ping", 660s}, {"lost", 720s}}));
}

// A long handler holds the actor: the ping waits in its queue, and the recorder, never asked,
// is not lost for its silence; once the actor takes the ping the silence counts again, so a
// recorder that stays silent is still found.
TEST_F(MonitorTest, APingTheBusyActorHasNotTakenHoldsOffTheLossUntilItIsTaken) {
  const auto busy = run_for(170s, false, /*take_pings=*/false);
  EXPECT_EQ(busy, (std::vector<Seen>{{"ping", 60s}})) << "one waiting ping is enough";
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Health ping not taken yet, the actor is busy"));
  EXPECT_FALSE(logs_.contains("no response for"));
  command(Command::HealthCheckTaken);
  EXPECT_EQ(run_for(10200ms), (std::vector<Seen>{{"lost", 180s}}));  // just past the tick
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Device disconnected (no response for 180.0s)"));
}

// The answer to a ping waits in the actor's queue behind a long handler: it counts from when it
// came off the link, and the silence after it is counted from there.
TEST_F(MonitorTest, AnAnswerTheActorHasNotReadCountsFromWhenItArrived) {
  auto seen = run_for(61s);
  hear_battery_reply();
  for (auto& s : run_for(119200ms)) seen.push_back(s);  // just past the tick at 180 s
  EXPECT_EQ(seen, (std::vector<Seen>{{"ping", 60s}, {"ping", 120s}, {"lost", 180s}}));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Device disconnected (no response for 119.0s)"));
}

TEST_F(MonitorTest, RepliesKeepItHealthyAndAreSummedUpEveryFifthRound) {
  const auto seen = run_for(610s, true);
  EXPECT_EQ(whats(seen), std::vector<std::string>(10, "ping"));
  // A reply counts at the round after it, so the first summary has four.
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Healthy (5 rounds: BAT 4/5)"));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Healthy (5 rounds: BAT 5/5)"));
}

TEST_F(MonitorTest, BusyPhasesSuppressPingsAndRestartTheSilenceCount) {
  const std::vector<std::tuple<const char*, bool, bool, bool, const char*, const char*>> phases = {
      {"recording", true, false, false,
       "[DeviceMonitor] Recording active \xE2\x80\x94 health pings suppressed",
       "[DeviceMonitor] Recording stopped \xE2\x80\x94 health pings resumed"},
      {"bulk sync", false, true, false,
       "[DeviceMonitor] Bulk sync active \xE2\x80\x94 health pings suppressed",
       "[DeviceMonitor] Bulk sync ended \xE2\x80\x94 health pings resumed"},
      {"firmware update", false, false, true,
       "[DeviceMonitor] OTA in progress \xE2\x80\x94 health pings suppressed",
       "[DeviceMonitor] OTA ended \xE2\x80\x94 health pings resumed"},
  };
  for (const auto& [name, recording, bulk, ota, active, ended] : phases) {
    SCOPED_TRACE(name);
    // Each phase starts healthy: the previous one ended with a reply.
    command(Command::BatteryResponse);
    set_busy(recording, bulk, ota);
    EXPECT_TRUE(logs_.contains(active));
    EXPECT_TRUE(run_for(300s).empty());
    set_busy(false, false, false);
    const auto ended_at = rt_.now() - began_;
    EXPECT_TRUE(logs_.contains(ended));
    // From the end of the phase the recorder has its full 90 s again: the next round pings, the
    // one after counts it lost.
    const auto seen = run_for(120s);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, "ping");
    EXPECT_EQ(seen[1].what, "lost");
    EXPECT_GT(seen[1].at - ended_at, 90s);
    command(Command::ReconnectSucceeded);
    (void)run_for(1s);
  }
}

TEST_F(MonitorTest, CommandsActOnlyInTheStateTheyBelongTo) {
  command(Command::ReconnectSucceeded);  // healthy: nothing
  command(Command::ReconnectAttemptFailed);
  EXPECT_TRUE(run_for(1s).empty());
  command(Command::TransportLost);
  command(Command::TransportLost);  // already reconnecting: nothing
  auto seen = run_for(2s);
  EXPECT_EQ(whats(seen), (std::vector<std::string>{"lost", "attempt 1", "attempt 2"}));
  EXPECT_EQ(logs_.messages_for("quorvelle::actor::device_monitor").front(),
            "[DeviceMonitor] Transport lost, entering reconnect mode immediately");
  command(Command::ReconnectSucceeded);
  seen = run_for(61s);
  EXPECT_EQ(whats(seen), (std::vector<std::string>{"back", "ping"}));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Reconnect succeeded, back to healthy"));
  command(Command::Stop);
  EXPECT_TRUE(task_.is_finished());
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Stop command received"));
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] Monitor loop exited"));
}

TEST_F(MonitorTest, AUsbVolumeEndsTheReconnectionWithoutGivingUp) {
  command(Command::TransportLost);
  (void)run_for(2s);
  usb_abort_->store(true);
  const auto seen = run_for(200s);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(task_.is_finished());
  EXPECT_TRUE(logs_.contains(
      "[DeviceMonitor] Reconnect aborted by external signal (USB connected) \xE2\x80\x94 exiting "
      "loop"));
}

TEST_F(MonitorTest, EventsThatCannotBeSentAreDroppedWithALine) {
  // Rebuild with a queue of one that the test never reads.
  task_.abort();
  auto [state, watcher] = SharedDeviceState::channel();
  auto [command_tx, command_rx] = runtime::mpsc::channel<Command>(kMonitorChannelCapacity);
  auto [signal_tx, signal_rx] = runtime::mpsc::channel<DeviceMonitorSignal>(1);
  task_ = rt_.spawn(run_device_monitor(std::move(command_rx), std::move(signal_tx),
                                       std::move(watcher), usb_abort_));
  rt_.advance(0s);
  ASSERT_TRUE(command_tx.try_send(Command::TransportLost).has_value());
  rt_.advance(1s);
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] event dropped: no available capacity"));
  { auto gone = std::move(signal_rx); }
  rt_.advance(1s);
  EXPECT_TRUE(logs_.contains("[DeviceMonitor] event dropped: channel closed"));
  EXPECT_FALSE(task_.is_finished());
}

}  // namespace
}  // namespace tavio::quorvelle
