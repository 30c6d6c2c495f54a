// The actor loop itself: replies to every message, monitor signals, fairness between its two
// sources, and what an instance leaves behind when it ends.
#include "plugins/quorvelle/actor/device_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Signal = DeviceMonitorSignal;

struct ActorTest : ::testing::Test {
  testing::LogCapture logs{"trace"};
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};

  // A real actor record driven by the test: its queue and its monitor channels are the test's.
  struct Driven {
    std::shared_ptr<DeviceManager> manager;
    ActorQueueSender queue;
    runtime::mpsc::Sender<Signal> signals;
    runtime::mpsc::Receiver<DeviceMonitorCommand> monitor_commands;
    DeviceStateWatcher watcher;
    runtime::JoinHandle<void> task;
  };

  Driven drive(bool start = true, std::size_t signal_capacity = kMonitorChannelCapacity) {
    auto [state, watcher] = SharedDeviceState::channel();
    auto [processor, processor_queue] = StreamProcessorHandle::channel(4);
    auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
    auto [signal_tx, signal_rx] = runtime::mpsc::channel<Signal>(signal_capacity);
    auto [monitor_tx, monitor_rx] =
        runtime::mpsc::channel<DeviceMonitorCommand>(kMonitorChannelCapacity);
    ActorContext context{state,
                         processor,
                         std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<std::atomic<std::uint64_t>>(0),
                         {},
                         nullptr};
    auto manager = std::make_shared<DeviceManager>(context, queue_tx);
    manager->set_monitor_signals_for_test(std::move(signal_rx));
    manager->set_monitor_commands_for_test(std::move(monitor_tx));
    Driven d{manager, queue_tx, std::move(signal_tx), std::move(monitor_rx), std::move(watcher),
             {}};
    if (start)
      run(d, std::move(queue_rx));
    else
      pending_queue_.emplace(std::move(queue_rx));
    return d;
  }
  void run(Driven& d, ActorQueueReceiver queue) {
    d.task = rt.spawn([manager = d.manager, queue = std::move(queue)]() mutable -> awaitable<void> {
      co_await manager->run(std::move(queue));
    });
  }
  void run_pending(Driven& d) { run(d, std::move(*pending_queue_)); }

  // Sends a Ping and waits for its answer: every message and signal queued before it that the
  // loop takes first has been handled.
  bool ping(ActorQueueSender& queue) {
    return rt.block_on([&queue]() -> awaitable<bool> {
      auto [tx, rx] = runtime::oneshot::channel<std::monostate>();
      DeviceManagerCommand message = command::Ping{std::move(tx)};
      auto sent = co_await queue.send(std::move(message));
      if (!sent) co_return false;
      auto reply = co_await rx.recv();
      co_return reply.has_value();
    });
  }
  void send_signal(Driven& d, Signal signal) {
    ASSERT_TRUE(d.signals.try_send(std::move(signal)).has_value());
  }
  // Lets the loop take everything queued (nothing in these tests waits on time).
  void settle() { rt.block_on(runtime::sleep(1ms)); }

  std::vector<std::string> actor_lines() const { return logs.messages_for("quorvelle::actor"); }
  bool logged(std::string_view line) const {
    for (const auto& m : actor_lines()) {
      if (m == line) return true;
    }
    return false;
  }

  std::optional<ActorQueueReceiver> pending_queue_;
};

TEST_F(ActorTest, EveryRequestIsAnsweredAndTheLoopKeepsServing) {
  auto [processor, processor_queue] = StreamProcessorHandle::channel(4);
  auto handle = DeviceManagerHandle::spawn(rt, processor, DeviceLinks{});
  // The connection messages answer on their own: a code that is no binding code is refused,
  // a disconnect without a link succeeds, and there is no file-transfer manager without one.
  auto connect = rt.block_on(handle.request_connect("C0:FF:EE:00:00:01", "123456"));
  EXPECT_EQ(connect.error(), QuorvelleError::invalid_argument("binding_code_length"));
  auto disconnect = rt.block_on(handle.request_untimed<void>(
      [](auto r) -> DeviceManagerCommand { return command::Disconnect{std::move(r)}; }));
  EXPECT_TRUE(disconnect.has_value());
  auto sync = rt.block_on(handle.request_untimed());
  EXPECT_EQ(sync.error(), QuorvelleError::connection("NOT_CONNECTED"));
  auto recording = rt.block_on(handle.request_untimed<void>([](auto r) -> DeviceManagerCommand {
    return command::StartRecording{"S1", std::move(r)};
  }));
  EXPECT_EQ(recording.error(), QuorvelleError::connection("NOT_CONNECTED"));
  // Without a Bluetooth LE manager a scan cannot start; a stop always succeeds.
  auto scan = rt.block_on(
      handle.request_untimed<std::vector<DiscoveredDevice>>([](auto r) -> DeviceManagerCommand {
        return command::StartScan{std::nullopt, 1, std::move(r), 10s};
      }));
  EXPECT_EQ(scan.error(),
            QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth, "BLE_MANAGER_MISSING"));
  auto stop = rt.block_on(handle.request_untimed<void>(
      [](auto r) -> DeviceManagerCommand { return command::StopScan{std::move(r)}; }));
  EXPECT_TRUE(stop.has_value());
  // Without a binding code from anywhere both reconnect requests have nothing to try.
  auto forced = rt.block_on(
      handle.request_untimed<std::optional<std::string>>([](auto r) -> DeviceManagerCommand {
        return command::ForceReconnect{
            std::nullopt, std::nullopt, {ConnectIntent::UserManualReconnect{}}, std::move(r)};
      }));
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(*forced, std::nullopt);
  auto idle = rt.block_on(
      handle.request_untimed<std::optional<std::string>>([](auto r) -> DeviceManagerCommand {
        return command::EnsureConnectedIdle{
            "Q", std::nullopt, {ConnectIntent::StartupAutoConnect{}}, std::move(r)};
      }));
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(*idle, std::nullopt);
  // Forgetting without a link or a credential store still answers success.
  auto forget = rt.block_on(handle.request_untimed<void>(
      [](auto r) -> DeviceManagerCommand { return command::ForgetDevice{std::move(r)}; }));
  EXPECT_TRUE(forget.has_value());

  // Without a link the USB mode cannot be switched or read and no update can start; there is
  // no update to cancel, and a link mode is asked of no link (which still answers success).
  auto usb_on = rt.block_on(
      handle.request_untimed<std::optional<bool>>([](auto r) -> DeviceManagerCommand {
    return command::SetUsbMode{std::move(r), true};
  }));
  EXPECT_EQ(usb_on.error(), QuorvelleError::connection("NOT_CONNECTED"));
  auto usb = rt.block_on(handle.request_untimed<std::optional<bool>>(
      [](auto r) -> DeviceManagerCommand { return command::GetUsbMode{std::move(r)}; }));
  EXPECT_EQ(usb.error(), QuorvelleError::connection("NOT_CONNECTED"));
  auto update = rt.block_on(handle.request_untimed<void>([](auto r) -> DeviceManagerCommand {
    return command::StartFirmwareUpdate{
        {FirmwareSource::LocalFile{"/tmp/fw.bin"}}, nullptr, std::move(r), TransportKind::Ble};
  }));
  EXPECT_EQ(update.error(), QuorvelleError::connection("NOT_CONNECTED"));
  auto cancel = rt.block_on(handle.request_untimed<void>(
      [](auto r) -> DeviceManagerCommand { return command::CancelFirmwareUpdate{std::move(r)}; }));
  EXPECT_EQ(cancel.error(), QuorvelleError::internal("NO_OTA_ACTIVE"));
  EXPECT_TRUE(rt.block_on(handle.request_link_mode(LinkMode::ThroughputOptimized)).has_value());

  // Messages without a reply are handled or dropped with a line each; the loop goes on.
  rt.block_on([&handle]() -> awaitable<void> {
    std::vector<DeviceManagerCommand> plain;
    plain.emplace_back(command::StopReconnection{});
    plain.emplace_back(command::ResumeReconnection{});
    plain.emplace_back(command::TransportNotification{"MCU&BAT&80"});
    plain.emplace_back(command::TransportEnded{});
    plain.emplace_back(command::OtaFinished{{OtaCompletedPayload{}}, nullptr});
    plain.emplace_back(command::PostOtaCheck{});
    for (auto& message : plain) co_await handle.send(std::move(message));
    co_await handle.request_for_bulk_download(true);
  });
  // A later request is still served.
  auto still = rt.block_on(handle.request_link_mode(LinkMode::Balanced));
  EXPECT_TRUE(still.has_value());
  EXPECT_TRUE(
      logged("[Quorvelle] OTA completed — scheduling post-OTA disconnect (pre-OTA fw=None)"));
  EXPECT_TRUE(
      logged("[Quorvelle] Post-OTA: device disconnected and monitor not running — firmware apply "
             "may not propagate to UI without a manual reconnect"));
  // Disconnect, forget and the stop of reconnection published Disconnected, which the empty
  // state already was; the battery report and the bulk sync are the changes.
  DeviceState expected;
  expected.battery_level = 80;
  expected.bulk_sync_active = true;
  EXPECT_EQ(handle.snapshot(), expected);
}

TEST_F(ActorTest, NeitherCommandsNorSignalsStarveTheOther) {
  constexpr int kEach = 60;  // the actor queue holds 64
  auto d = drive(false, kEach);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(d.queue.try_send(command::PostOtaCheck{}).has_value());
    send_signal(d, Signal{Signal::ReconnectSucceeded{}});
  }
  run_pending(d);
  settle();
  std::vector<char> order;
  for (const auto& m : actor_lines()) {
    if (m == "[Quorvelle] reconnect succeeded") order.push_back('s');
    if (m.starts_with("[Quorvelle] Post-OTA: new firmware already confirmed")) order.push_back('c');
  }
  ASSERT_EQ(order.size(), 2u * kEach);
  // Among the first half taken, each source has a fair share (30 ± 15 is almost 4 sigma).
  const auto commands_first = std::count(order.begin(), order.begin() + kEach, 'c');
  EXPECT_GT(commands_first, kEach / 4);
  EXPECT_LT(commands_first, 3 * kEach / 4);
}

TEST_F(ActorTest, MonitorSignalsMoveTheStateAsTheLinkDemands) {
  auto d = drive();
  runtime::CancellationToken ota;
  d.manager->set_ota_for_test(ota);

  // A health check without a link writes nothing, logs nothing, changes nothing; the monitor
  // only learns that it was taken.
  send_signal(d, Signal{Signal::HealthCheckDue{}});
  settle();
  EXPECT_TRUE(actor_lines().empty());
  EXPECT_FALSE(d.watcher.changed_now());
  EXPECT_EQ(d.monitor_commands.try_recv(), DeviceMonitorCommand::HealthCheckTaken);

  send_signal(d, Signal{Signal::ReconnectAttempt{3}});
  settle();
  EXPECT_TRUE(logged("[Quorvelle] reconnect attempt 3"));
  EXPECT_EQ(d.watcher.take_latest().connection_state, ConnectionState::reconnecting(3));
  // Nothing to reconnect to: the attempt fails at once.
  EXPECT_TRUE(logged("[Quorvelle] attempt_reconnect: no device_id"));
  EXPECT_EQ(d.monitor_commands.try_recv(), DeviceMonitorCommand::ReconnectAttemptFailed);

  // A lost link ends a running firmware update and starts reconnecting from attempt 0.
  send_signal(d, Signal{Signal::DisconnectDetected{}});
  settle();
  EXPECT_TRUE(logged("[Quorvelle] device monitor detected disconnect"));
  EXPECT_TRUE(logged("[Quorvelle] transport ended: device_id=, was_recording=false"));
  EXPECT_TRUE(logged("[Quorvelle] transport ended during OTA — cancelling OTA"));
  EXPECT_TRUE(logs.contains("[OTA] Cancel requested"));
  EXPECT_TRUE(ota.is_cancelled());
  EXPECT_EQ(d.watcher.take_latest().connection_state, ConnectionState::reconnecting(0));

  send_signal(d, Signal{Signal::ReconnectSucceeded{}});
  send_signal(d, Signal{Signal::ReconnectFailed{"gave up after 5 attempts"}});
  settle();
  EXPECT_TRUE(logged("[Quorvelle] reconnect succeeded"));
  EXPECT_TRUE(logged("[Quorvelle] reconnect failed: gave up after 5 attempts"));
  // Giving up stops the monitor: its command queue is let go, and it gets no command.
  EXPECT_TRUE(d.monitor_commands.try_recv().error().is(runtime::ChannelError::Kind::closed));
  EXPECT_TRUE(logged("[Quorvelle] device monitor stopped"));
  const auto state = d.watcher.take_latest();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::ManualReconnectNeeded});
  EXPECT_EQ(state.error_message, "RECONNECT_FAILED: gave up after 5 attempts");

  // The stopped monitor's channel is let go; commands are still served.
  EXPECT_TRUE(d.signals.try_send(Signal{Signal::ReconnectAttempt{9}})
                  .error()
                  .error.is(runtime::ChannelError::Kind::closed));
  EXPECT_TRUE(ping(d.queue));
}

TEST_F(ActorTest, OneLostLinkReportedTwiceStartsReconnectingOnce) {
  auto d = drive();
  d.manager->set_post_ota_pending_for_test("1.0.0");
  auto connected = d.manager->state();
  connected.connection_state = {ConnectionKind::Connected};
  connected.device_id = "D1";
  d.manager->publish(connected);
  ASSERT_TRUE(d.queue.try_send(command::TransportEnded{}).has_value());
  ASSERT_TRUE(d.queue.try_send(command::TransportEnded{}).has_value());
  settle();
  EXPECT_EQ(d.watcher.take_latest().connection_state, ConnectionState::reconnecting(0));
  EXPECT_EQ(d.monitor_commands.try_recv(), DeviceMonitorCommand::TransportLost);
  EXPECT_FALSE(d.monitor_commands.try_recv().has_value());
  EXPECT_TRUE(logged("[Quorvelle] transport ended: device_id=D1, was_recording=false"));
  EXPECT_TRUE(
      logged("[Quorvelle] TransportEnded during post-OTA — signalling monitor to reconnect to "
             "rebooted device"));
  EXPECT_TRUE(logged("[Quorvelle] TransportEnded: already disconnected, ignoring duplicate"));

  // With no monitor the state stays as the end left it, and no monitor is told.
  ASSERT_TRUE(d.queue.try_send(command::StopReconnection{}).has_value());
  settle();
  EXPECT_EQ(d.watcher.take_latest().connection_state,
            ConnectionState{ConnectionKind::Disconnected});
  d.manager->publish(connected);
  (void)d.watcher.take_latest();
  logs.clear();
  ASSERT_TRUE(d.queue.try_send(command::TransportEnded{}).has_value());
  settle();
  EXPECT_TRUE(logged("[Quorvelle] transport ended: device_id=D1, was_recording=false"));
  EXPECT_FALSE(d.watcher.changed_now());
}

TEST_F(ActorTest, UsbSwitchesStopAndRestartTheReconnectMonitor) {
  auto d = drive();
  // A known recorder without a link: the USB volume appearing stops reconnecting.
  auto known = d.manager->state();
  known.device_id = "D1";
  known.connection_state = ConnectionState::reconnecting(2);
  d.manager->publish(known);
  ASSERT_TRUE(d.queue.try_send(command::StopReconnection{}).has_value());
  settle();
  EXPECT_TRUE(logged("[Quorvelle] StopReconnection: USB connected, stopping BLE reconnect"));
  EXPECT_TRUE(d.monitor_commands.try_recv().error().is(runtime::ChannelError::Kind::closed));
  EXPECT_EQ(d.watcher.take_latest().connection_state,
            ConnectionState{ConnectionKind::Disconnected});

  // Its going away restarts a monitor straight in reconnect mode; a second one only logs.
  ASSERT_TRUE(d.queue.try_send(command::ResumeReconnection{}).has_value());
  ASSERT_TRUE(d.queue.try_send(command::ResumeReconnection{}).has_value());
  settle();
  EXPECT_TRUE(logged("[Quorvelle] ResumeReconnection: USB disconnected, restarting BLE reconnect"));
  EXPECT_TRUE(logged("[Quorvelle] ResumeReconnection: monitor already running, ignoring"));
  EXPECT_TRUE(d.manager->device_monitor().running());
  EXPECT_EQ(d.watcher.take_latest().connection_state, ConnectionState::reconnecting(0));

  // Without a known recorder there is nothing to reconnect to.
  ASSERT_TRUE(d.queue.try_send(command::StopReconnection{}).has_value());
  settle();
  auto unknown = d.manager->state();
  unknown.device_id.reset();
  d.manager->publish(unknown);
  ASSERT_TRUE(d.queue.try_send(command::ResumeReconnection{}).has_value());
  settle();
  EXPECT_TRUE(logged("[Quorvelle] ResumeReconnection: no device_id, ignoring"));
  EXPECT_FALSE(d.manager->device_monitor().running());
}

TEST_F(ActorTest, AClosedSignalChannelLeavesTheCommandsServed) {
  auto d = drive();
  { auto gone = std::move(d.signals); }
  EXPECT_TRUE(ping(d.queue));
  EXPECT_TRUE(ping(d.queue));
}

TEST_F(ActorTest, PublishingAnErrorClearsTheDeviceAndSaysDisconnected) {
  auto d = drive(false);
  auto connecting = d.manager->state();
  connecting.connection_state = {ConnectionKind::Connecting};
  connecting.device_id = "D1";
  connecting.battery_level = 70;
  d.manager->publish(connecting);
  logs.clear();
  d.manager->publish_error(QuorvelleError::connection("BLE_CONNECT_TIMEOUT"));
  const auto state = d.watcher.take_latest();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_EQ(state.error_message, "connection error: BLE_CONNECT_TIMEOUT");
  EXPECT_EQ(state.device_id, std::nullopt);
  EXPECT_EQ(state.battery_level, 70);
  EXPECT_TRUE(logged("[Quorvelle] connection status: Connecting -> Disconnected (device_id=None)"));
}

TEST_F(ActorTest, AnInstanceTheSupervisorStopsCancelsItsFirmwareUpdate) {
  runtime::CancellationToken ota;
  ActorEntry entry = [&ota](runtime::Runtime& runtime, ActorQueueReceiver commands,
                            ActorQueueSender actor_tx, ActorContext context) {
    auto manager = std::make_shared<DeviceManager>(std::move(context), std::move(actor_tx));
    manager->set_ota_for_test(ota);
    return runtime.spawn([manager, commands = std::move(commands)]() mutable -> awaitable<void> {
      co_await manager->run(std::move(commands));
    });
  };
  {
    auto [processor, processor_queue] = StreamProcessorHandle::channel(4);
    auto handle = DeviceManagerHandle::spawn_with_actor_for_test(rt, processor, entry);
    rt.block_on(runtime::sleep(30s));
    EXPECT_FALSE(ota.is_cancelled());
  }
  rt.block_on(runtime::sleep(1s));
  EXPECT_TRUE(ota.is_cancelled());
  EXPECT_TRUE(logged("[Quorvelle] device manager instance ended during OTA — cancelling OTA"));
}

}  // namespace
}  // namespace tavio::quorvelle
