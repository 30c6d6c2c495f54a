// USB mode, firmware-update bookkeeping and link modes, through the actor's own loop on a live
// link to the recorder emulator, on virtual time. The firmware coordinator is a script that
// reports as each test tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "runtime/oneshot.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::recorder::CommandRule;
using testing::recorder::RecorderDescription;

// What reached the UI through one update's event sink, in order.
struct SinkLog {
  // Mutable so that the const all() can lock it too.
  mutable std::mutex mu;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a test compares a fixed list while the sink may still
  // be adding.
  std::vector<std::string> all() const {
    std::lock_guard lock(mu);
    return events;
  }
};

// Flattens each event to one short line, such as "state 100", "completed 3.0.0" or "failed" with
// its code. The sink itself is given away to the actor, so the test keeps its own share of the log
// to read.
class RecordingSink final : public OtaEventSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  void emit_state(OtaStatePayload payload) override {
    log_->add("state " + std::to_string(payload.transferred_bytes));
  }
  void emit_completed(OtaCompletedPayload payload) override {
    // The question mark makes a missing version visible in a comparison.
    log_->add("completed " + payload.target_version.value_or("?"));
  }
  void emit_failed(OtaFailedPayload payload) override { log_->add("failed " + payload.error_code); }

 private:
  std::shared_ptr<SinkLog> log_;
};

// How the scripted coordinator behaves: one progress report, then completed or failed at once,
// or, when it waits for a cancel, the failed report `wind_down` after the cancel.
struct ControlScript {
  // Has no effect while wait_for_cancel is set: a cancelled script reports the cancel instead.
  bool fail = false;
  bool wait_for_cancel = false;
  runtime::Duration wind_down{};
  // How long the transfer takes when nothing cancels it.
  runtime::Duration transfer{};
  // Counts updates that really reached the coordinator, so a refused start shows as an unchanged
  // number.
  std::atomic<int> starts{0};
  std::atomic<bool> had_transport{false};
  std::atomic<TransportKind> mode{TransportKind::Ble};
};

// The body reads the script while it runs, so a test can change the flags between two updates
// without installing a new coordinator. The script is held by the lambda and not by the coroutine,
// so the function object must outlive the update it started.
OtaCoordinatorBody scripted(std::shared_ptr<ControlScript> script) {
  return [script](OtaUpdate update) -> awaitable<void> {
    // Counted before the first await, so it is right as soon as the update has begun.
    ++script->starts;
    script->had_transport = update.transport != nullptr;
    script->mode = update.mode;
    OtaStatePayload progress;
    progress.status = OtaStatus::transferring;
    progress.transferred_bytes = 100;
    OtaEvent first{progress};
    (void)co_await update.events.send(std::move(first));
    // Completed is the default last word; the branches below replace it.
    OtaEvent last{OtaCompletedPayload{"3.0.0"}};
    if (script->wait_for_cancel) {
      // The cancel comes first and the wind-down after it, which leaves a window where the update
      // is cancelled but not over.
      co_await update.cancelled.cancelled();
      co_await runtime::sleep(script->wind_down);
      last = OtaEvent{OtaFailedPayload{"QUORVELLE_OTA_CANCELLED", "cancelled"}};
    } else if (script->transfer > runtime::Duration::zero()) {
      // A plain sleep that does not watch for a cancel.
      co_await runtime::sleep(script->transfer);
    }
    // Checked after the transfer time, so a failing update can be slow as well.
    if (!script->wait_for_cancel && script->fail) {
      last = OtaEvent{OtaFailedPayload{"QUORVELLE_OTA_DEVICE_ERROR", "MCU&OT&ERR"}};
    }
    (void)co_await update.events.send(std::move(last));
  };
}

// Opens the central's link to the emulator with its command notifications subscribed.
class CentralFactory final : public TransportFactory {
 public:
  explicit CentralFactory(platform::ble::BlePlatform platform) : platform_(std::move(platform)) {}
  // Every step that fails gives the same not-found error, so a test sees one kind of failure
  // whatever went wrong. The device id is ignored and the first peripheral of the first adapter is
  // taken.
  ble::AsyncResult<ble::BleTransport> connect(std::string) override {
    const auto none = QuorvelleError::device_not_found("no central link");
    auto adapters = co_await platform_.central->adapters();
    if (!adapters || adapters->empty()) co_return std::unexpected(none);
    auto peripherals = co_await adapters->front()->peripherals();
    if (!peripherals || peripherals->empty()) co_return std::unexpected(none);
    auto peripheral = peripherals->front();
    const auto connected = co_await peripheral->connect();
    // Awaited before the connect's result is looked at; both results are checked together below.
    const auto discovered = co_await peripheral->discover_services();
    if (!connected || !discovered) co_return std::unexpected(none);
    std::optional<platform::ble::CharacteristicInfo> write;
    for (const auto& c : peripheral->characteristics()) {
      // Remembered rather than used at once, because the loop still has to find the notify
      // characteristic, and their order is not fixed.
      if (c.uuid == *ble::Uuid::parse(protocol::kWriteUuid)) write = c;
      if (c.uuid == *ble::Uuid::parse(protocol::kCommandNotifyUuid)) {
        const auto subscribed = co_await peripheral->subscribe(c);
        if (!subscribed) co_return std::unexpected(none);
      }
    }
    // Without a characteristic to write to there is no way to send commands, so no transport is
    // made.
    if (!write) co_return std::unexpected(none);
    co_return ble::BleTransport::central(peripheral, *write);
  }

 private:
  platform::ble::BlePlatform platform_;
};

// Drives the actor through its real message loop: requests go in through queue_tx_, and results
// are read from the replies, the published state, the logs and the emulator's command log. Time
// moves only while block_on runs, which makes exact durations testable.
class DeviceControlTest : public ActorLinkFixture {
 protected:
  ~DeviceControlTest() override {
    // The loop holds a plain pointer to the manager. It is aborted here and given 1 ms to end,
    // before the fixture's own members go away.
    loop_.abort();
    rt_.block_on(runtime::sleep(1ms));
  }

  // Connected to the emulator, the actor's loop running on its queue.
  void connect_and_run(RecorderDescription description = {},
                       std::shared_ptr<TransportFactory> factory = nullptr) {
    // The order matters: the scripted coordinator is in place before any message can ask for an
    // update, and the connect is made directly, before the loop takes over the queue.
    start(std::move(description), std::move(factory));
    manager_->set_ota_coordinator_for_test(scripted(script_));
    ASSERT_TRUE(connect(fallback_code()).has_value());
    // The queue is moved into the loop, so this helper can run only once in a test.
    loop_ = OwnedTask(rt_.spawn([manager = manager_.get(), queue = std::move(*queue_)]() mutable
                                -> awaitable<void> { co_await manager->run(std::move(queue)); }));
    // Lets the loop start and handle what the connect left in its queue.
    settle();
  }
  // Ten virtual milliseconds let ready work finish, yet are short beside the waits under test,
  // which run from 200 ms to 11 s.
  void settle() { rt_.block_on(runtime::sleep(10ms)); }

  // Queues a request now; its answer is taken later with `answer`.
  template <typename T, typename Make>
  runtime::oneshot::Receiver<std::expected<T, QuorvelleError>> post(Make make) {
    // Nothing runs in here, so several requests can be queued before the actor sees the first of
    // them.
    auto [tx, rx] = runtime::oneshot::channel<std::expected<T, QuorvelleError>>();
    DeviceManagerCommand message = make(std::move(tx));
    EXPECT_TRUE(queue_tx_->try_send(std::move(message)).has_value());
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(rx);
  }
  template <typename T>
  std::expected<T, QuorvelleError> answer(
      runtime::oneshot::Receiver<std::expected<T, QuorvelleError>>& rx) {
    // Runs the runtime until the reply comes. A reply dropped unanswered turns into an error the
    // test can print.
    auto reply = rt_.block_on(rx.recv());
    if (!reply) return std::unexpected(QuorvelleError::internal("no reply"));
    return std::move(*reply);
  }
  template <typename T, typename Make>
  std::expected<T, QuorvelleError> ask(Make make) {
    // One request and its answer, for tests that need nothing queued in between.
    auto rx = post<T>(std::move(make));
    return answer(rx);
  }
  // For commands without a reply; settling gives the actor time to handle them.
  void send(DeviceManagerCommand message) {
    EXPECT_TRUE(queue_tx_->try_send(std::move(message)).has_value());
    settle();
  }

  // Returns with the actor's answer to the start, which can come before the scripted update has
  // reported anything, so tests settle before they read the sink. The script does not look at the
  // source, so the path only fills the field.
  std::expected<void, QuorvelleError> start_update(std::shared_ptr<SinkLog> log,
                                                   TransportKind mode = TransportKind::Ble) {
    // Capturing by reference is fine, because post calls the lambda at once and does not keep it.
    return ask<void>([&](Reply<void> reply) -> DeviceManagerCommand {
      return command::StartFirmwareUpdate{{FirmwareSource::LocalFile{"/tmp/fw.bin"}},
                                          std::make_unique<RecordingSink>(log),
                                          std::move(reply),
                                          mode};
    });
  }
  std::expected<void, QuorvelleError> cancel_update() {
    return ask<void>([](Reply<void> reply) -> DeviceManagerCommand {
      return command::CancelFirmwareUpdate{std::move(reply)};
    });
  }
  std::expected<std::optional<bool>, QuorvelleError> set_usb(bool enabled) {
    return ask<std::optional<bool>>(
        [enabled](Reply<std::optional<bool>> reply) -> DeviceManagerCommand {
          return command::SetUsbMode{std::move(reply), enabled};
        });
  }
  std::expected<std::optional<bool>, QuorvelleError> get_usb() {
    return ask<std::optional<bool>>([](Reply<std::optional<bool>> reply) -> DeviceManagerCommand {
      return command::GetUsbMode{std::move(reply)};
    });
  }
  std::expected<void, QuorvelleError> link_mode(LinkMode mode) {
    return ask<void>([mode](Reply<void> reply) -> DeviceManagerCommand {
      return command::RequestLinkMode{std::move(reply), mode};
    });
  }
  // The device state as the actor last published it.
  DeviceState published() { return watcher_->take_latest(); }
  // The commands written since `from` (an index into the emulator's command log).
  std::vector<std::string> commands_since(std::size_t from) const {
    // The start is held to the log's size, so an index past the end gives an empty list instead of
    // an invalid range.
    const auto all = emulator_->commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  // Made with the fixture, so a test can set flags on it before or after connect_and_run.
  std::shared_ptr<ControlScript> script_ = std::make_shared<ControlScript>();
  OwnedTask loop_;
};

const QuorvelleError kAlreadyActive = QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive);

// The rows share one link and run in order, so each starts from the mode the row before left
// behind.
TEST_F(DeviceControlTest, UsbModeIsSwitchedThenReadBackFromTheRecorder) {
  RecorderDescription description;
  // Starts with the mode on, so the first row, which switches it off, shows a real change.
  description.usb_mode = true;
  connect_and_run(description);
  ASSERT_EQ(published().usb_mode_enabled, true);
  struct Row {
    const char* what;
    // Chooses between the two requests: a value switches the mode, none only reads it.
    std::optional<bool> set;  // none: read only
    std::optional<CommandRule> rule;
    std::optional<QuorvelleError> error;
    // The whole list of commands for the row. A refused write is logged by the emulator as well,
    // and no read-back follows it.
    std::vector<std::string> written;
    // Exact virtual time. A switch pauses 200 ms before its read-back and a missing answer costs 2
    // s, so a switch without an answer takes 2200 ms.
    runtime::Duration took;
    // A switch whose write went through is kept even when the read-back stays silent: "switch, no
    // answer" leaves false. A failed write changes nothing, so the last row stays at false.
    std::optional<bool> mode_after;
    // True only where the recorder's answer came in a known form; the mode of "switch, no answer"
    // changes without this line.
    bool logs_mode;
    // The answer itself: an odd answer is none even though the stored mode stays.
    std::optional<bool> answered = std::nullopt;
  };
  const std::vector<Row> rows = {
      {"switch off",
       false,
       std::nullopt,
       std::nullopt,
       {"APP&USB&0", "APP&GET&USB"},
       200ms,
       false,
       true,
       false},
      {"switch on",
       true,
       std::nullopt,
       std::nullopt,
       {"APP&USB&1", "APP&GET&USB"},
       200ms,
       true,
       true,
       true},
      // An answer that is neither form ends the wait and changes nothing.
      {"read, odd answer",
       std::nullopt,
       CommandRule::when("APP&GET&USB").reply({"MCU&USB&10"}).only(1),
       std::nullopt,
       {"APP&GET&USB"},
       0ms,
       true,
       false},
      {"read, no answer",
       std::nullopt,
       CommandRule::when("APP&GET&USB").silent().only(1),
       QuorvelleError::connection("USB_MODE_TIMEOUT"),
       {"APP&GET&USB"},
       2s,
       true,
       false},
      {"switch, no answer",
       false,
       CommandRule::when("APP&GET&USB").silent().only(1),
       QuorvelleError::connection("USB_MODE_TIMEOUT"),
       {"APP&USB&0", "APP&GET&USB"},
       2200ms,
       false,
       false},
      {"switch write fails",
       true,
       CommandRule::when("APP&USB&").failing({0x80004005, "boom"}).only(1),
       QuorvelleError::connection("WINRT_ERROR: boom (0x80004005)"),
       {"APP&USB&1"},
       0ms,
       false,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each rule is limited to one use, so it is spent within its row and does not reach the next.
    if (row.rule) emulator_->on_command(*row.rule);
    // Cleared per row so that the count of mode lines at the end is this row's own.
    logs_.clear();
    const auto before = emulator_->commands().size();
    const auto began = rt_.now();
    // An error is compared with the row's; without one, the answer is compared with answered,
    // which differs from the stored mode for the odd answer.
    const auto reply = row.set ? set_usb(*row.set) : get_usb();
    EXPECT_EQ(rt_.now() - began, row.took);
    if (row.error) {
      EXPECT_EQ(reply.error(), *row.error) << reply.error().display();
    } else {
      ASSERT_TRUE(reply.has_value()) << reply.error().display();
      EXPECT_EQ(*reply, row.answered);
    }
    EXPECT_EQ(commands_since(before), row.written);
    // Gives the actor a moment to deal with anything still queued before the state is read.
    settle();
    EXPECT_EQ(published().usb_mode_enabled, row.mode_after);
    EXPECT_EQ(mentions("[Quorvelle] usb_mode_enabled="), row.logs_mode ? 1u : 0u);
  }
}

// The silent rule alone would end in the 2 s timeout. Dropping the link has to end the wait
// earlier and with its own error, USB_MODE_NO_RESPONSE.
TEST_F(DeviceControlTest, UsbModeWaitEndsWhenTheLinkDrops) {
  connect_and_run();
  emulator_->on_command(CommandRule::when("APP&GET&USB")
                            .silent()
                            .then_end(platform::ble::sim::LinkEnd::disconnected));
  const auto began = rt_.now();
  EXPECT_EQ(get_usb().error(), QuorvelleError::connection("USB_MODE_NO_RESPONSE"));
  EXPECT_LT(rt_.now() - began, 2s);
}

// Checks which refusal wins when several apply, the battery limit on both sides, and that a
// refused start leaves no trace.
TEST_F(DeviceControlTest, AnUpdateIsRefusedInOrderAndAcceptedFromTwentyPercent) {
  connect_and_run();
  // Without a coordinator nothing starts and nothing is left behind.
  manager_->set_ota_coordinator_for_test({});
  EXPECT_EQ(start_update(std::make_shared<SinkLog>()).error().kind(),
            QuorvelleError::Kind::NotImplemented);
  settle();
  EXPECT_FALSE(manager_->ota_running());
  EXPECT_FALSE(published().ota_in_progress);
  manager_->set_ota_coordinator_for_test(scripted(script_));
  struct Row {
    const char* what;
    bool bulk;
    DeviceRecordingState recording;
    std::optional<std::uint8_t> battery;
    std::optional<QuorvelleError> refusal;
  };
  // The first row breaks three rules at once and the second two, so the error shows the order:
  // bulk sync, then recording, then battery. The limit lies between 19 and 20. A battery of 0 is a
  // real reading and is refused, while an unknown one is let through.
  const std::vector<Row> rows = {
      {"bulk sync first", true, DeviceRecordingState::Paused, 5,
       QuorvelleError::internal("BULK_SYNC_ACTIVE")},
      {"paused recording", false, DeviceRecordingState::Paused, 5,
       QuorvelleError::internal("RECORDING_ACTIVE")},
      {"recording", false, DeviceRecordingState::Recording, 50,
       QuorvelleError::internal("RECORDING_ACTIVE")},
      {"battery 19", false, DeviceRecordingState::Idle, 19,
       QuorvelleError::battery_too_low(19, 20)},
      {"battery 0", false, DeviceRecordingState::Idle, 0, QuorvelleError::battery_too_low(0, 20)},
      {"battery 20", false, DeviceRecordingState::Idle, 20, std::nullopt},
      {"battery unknown", false, DeviceRecordingState::Idle, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The conditions are published from the test itself, which can be done because the actor's
    // loop stands still outside block_on.
    auto state = manager_->state();
    state.bulk_sync_active = row.bulk;
    state.recording_state = row.recording;
    state.battery_level = row.battery;
    manager_->publish(state);
    // Copied before the start, so the row can tell whether the coordinator was reached.
    const int starts = script_->starts;
    auto sink = std::make_shared<SinkLog>();
    const auto reply = start_update(sink);
    // Lets an accepted update run to its end; with no transfer time set, it needs no virtual time
    // of its own.
    settle();
    if (row.refusal) {
      EXPECT_EQ(reply.error(), *row.refusal);
      EXPECT_EQ(script_->starts, starts);
      EXPECT_FALSE(published().ota_in_progress);
      // A refused row ends here, since its sink has nothing to show.
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(script_->starts, starts + 1);
    // The scripted update completed at once: its events went to its sink in order.
    EXPECT_EQ(sink->all(), (std::vector<std::string>{"state 100", "completed 3.0.0"}));
    EXPECT_FALSE(manager_->ota_running());
  }

  // An update that runs refuses a second one, whatever else holds, and goes on unharmed.
  script_->wait_for_cancel = true;
  auto running = std::make_shared<SinkLog>();
  auto state = manager_->state();
  state.bulk_sync_active = false;
  state.recording_state = DeviceRecordingState::Idle;
  manager_->publish(state);
  ASSERT_TRUE(start_update(running).has_value());
  // Bulk sync and a battery of 1 would each refuse a start with another error, so getting the
  // already-active one shows that a running update is checked before them.
  state = manager_->state();
  state.bulk_sync_active = true;
  state.battery_level = 1;
  manager_->publish(state);
  EXPECT_EQ(start_update(std::make_shared<SinkLog>()).error(), kAlreadyActive);
  settle();
  EXPECT_TRUE(manager_->ota_running());
  EXPECT_TRUE(published().ota_in_progress);
  EXPECT_EQ(running->all(), std::vector<std::string>{"state 100"});

  // Without a link the refusal is NOT_CONNECTED before anything else.
  ASSERT_TRUE(ask<void>([](Reply<void> reply) -> DeviceManagerCommand {
                return command::Disconnect{std::move(reply)};
              }).has_value());
  // The first update still waits for a cancel, and closing the link did not end it, so
  // NOT_CONNECTED is shown to come even before the already-active check.
  EXPECT_EQ(start_update(std::make_shared<SinkLog>()).error(),
            QuorvelleError::connection("NOT_CONNECTED"));
}

// Follows the schedule after a completed update: the battery query at 1 s, then a 10 s wait, so
// the check falls at 11 s. Each step is looked at just before and just after it is due.
TEST_F(DeviceControlTest, ACompletedUpdateChecksTheLinkElevenSecondsLater) {
  connect_and_run();
  // Reported during the connect; the same version has to turn up later as the one from before the
  // update.
  ASSERT_EQ(manager_->state().firmware_version, "2.1.0");
  // The post-update battery query fails: only a warning, the wait goes on.
  emulator_->on_command(CommandRule::when("APP&BAT").failing({0x80004005, "boom"}).only(1));
  auto sink = std::make_shared<SinkLog>();
  ASSERT_TRUE(start_update(sink, TransportKind::Wifi).has_value());
  // The scripted update takes no time, so the moment its start is answered is also the moment it
  // completes.
  const auto completed_at = rt_.now();
  settle();
  EXPECT_TRUE(logged("[Quorvelle] OTA firmware update started (mode=Wifi)"));
  EXPECT_EQ(script_->mode.load(), TransportKind::Wifi);
  EXPECT_TRUE(script_->had_transport);
  EXPECT_EQ(sink->all(), (std::vector<std::string>{"state 100", "completed 3.0.0"}));
  EXPECT_FALSE(published().ota_in_progress);
  EXPECT_TRUE(logged(
      "[Quorvelle] OTA completed — scheduling post-OTA disconnect (pre-OTA fw=Some(\"2.1.0\"))"));
  EXPECT_TRUE(manager_->post_ota_pending());
  EXPECT_EQ(manager_->pre_ota_firmware(), "2.1.0");

  // One battery query a second later, then ten seconds for the new firmware to take over.
  rt_.block_on(runtime::sleep_until(completed_at + 999ms));
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA"), 0u);
  rt_.block_on(runtime::sleep_until(completed_at + 1s + 1ms));
  EXPECT_EQ(count_of("APP&BAT"), 2u);  // the post-connect query, and this one
  const auto lines = logs_.messages_for("quorvelle::actor");
  // Finds the query's line and then looks at the two right behind it. That the waiting line
  // follows the warning shows that the failed write did not stop the sequence.
  const auto post_ota =
      std::find(lines.begin(), lines.end(), "[Quorvelle] Post-OTA: sending APP&BAT");
  ASSERT_NE(post_ota, lines.end());
  // Makes sure both lines exist before they are indexed.
  ASSERT_LT(post_ota + 2, lines.end());
  EXPECT_EQ(post_ota[1],
            "[Quorvelle] Post-OTA APP&BAT failed (non-fatal): connection error: WINRT_ERROR: boom "
            "(0x80004005)");
  EXPECT_EQ(post_ota[2], "[Quorvelle] Post-OTA: waiting 10s for firmware finalization...");
  // 100 ms before the check is due, the link must still be up.
  rt_.block_on(runtime::sleep_until(completed_at + 10s + 900ms));
  EXPECT_FALSE(
      logged("[Quorvelle] Post-OTA: still connected to pre-OTA firmware — forcing disconnect"));
  EXPECT_TRUE(manager_->connected());
  // 100 ms after it was due, the check must have closed the link exactly once.
  rt_.block_on(runtime::sleep_until(completed_at + 11s + 100ms));
  // Still linked means still on the old firmware: the link is closed so the recorder comes back
  // with the new one.
  EXPECT_EQ(
      mentions("[Quorvelle] Post-OTA: still connected to pre-OTA firmware — forcing disconnect"),
      1u);
  EXPECT_FALSE(manager_->connected());
  EXPECT_EQ(published().connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_FALSE(manager_->post_ota_pending());
  EXPECT_EQ(manager_->pre_ota_firmware(), std::nullopt);
  // A second check finds nothing pending.
  send(command::PostOtaCheck{});
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA: new firmware already confirmed, skipping fallback "
                     "disconnect"),
            1u);
}

// The check is planned even though the link is gone when the update completes; only the battery
// query is left out.
TEST_F(DeviceControlTest, AnUpdateThatCompletesWithoutALinkStillSchedulesTheCheck) {
  connect_and_run();
  // Long enough for the link to be closed in the middle of the transfer.
  script_->transfer = 5s;
  ASSERT_TRUE(start_update(std::make_shared<SinkLog>()).has_value());
  // Closing the link does not cancel the update; it completes afterwards.
  ASSERT_TRUE(ask<void>([](Reply<void> reply) -> DeviceManagerCommand {
                return command::Disconnect{std::move(reply)};
              }).has_value());
  // Taken after the close, so any later battery query would show as a higher count.
  const auto bat_before = count_of("APP&BAT");
  // The transfer began just before, so these 5 s end with its completion; the windows below allow
  // 10 ms either way.
  rt_.block_on(runtime::sleep(5s));
  const auto completed_at = rt_.now();
  settle();
  // The version last reported outlives the link.
  EXPECT_TRUE(logged(
      "[Quorvelle] OTA completed — scheduling post-OTA disconnect (pre-OTA fw=Some(\"2.1.0\"))"));
  // Just before the check: the 10 s wait was announced, although there was no link to query.
  rt_.block_on(runtime::sleep_until(completed_at + 11s - 10ms));
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA: waiting 10s for firmware finalization..."), 1u);
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA: device disconnected"), 0u);
  rt_.block_on(runtime::sleep_until(completed_at + 11s + 10ms));
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA: sending APP&BAT"), 0u);
  EXPECT_EQ(count_of("APP&BAT"), bat_before);
  // The link was closed on request, which stopped the monitor, so the check can only report that
  // nothing will reconnect.
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA: device disconnected and monitor not running"), 1u);
}

// Sends the check by hand instead of waiting 11 s for it, once for each situation the link can be
// in.
TEST_F(DeviceControlTest, ThePostUpdateCheckFollowsWhatBecameOfTheLink) {
  connect_and_run();
  // Optionally plants a pending update, sends the check and returns the first line it logged.
  // Whichever way it goes, the pending mark and the old version must be gone afterwards, so every
  // call starts clean.
  const auto check = [&](bool pending) {
    if (pending) manager_->set_post_ota_pending_for_test("2.1.0");
    // The check's line must be the first in the log, so older ones are removed.
    logs_.clear();
    send(command::PostOtaCheck{});
    EXPECT_FALSE(manager_->post_ota_pending());
    EXPECT_EQ(manager_->pre_ota_firmware(), std::nullopt);
    const auto lines = logs_.messages();
    return lines.empty() ? std::string() : lines.front();
  };
  // The new firmware reported itself already: nothing to do.
  EXPECT_EQ(check(false),
            "[Quorvelle] Post-OTA: new firmware already confirmed, skipping fallback disconnect");
  // With nothing pending, the link must be left alone.
  EXPECT_TRUE(manager_->connected());
  // Still linked: the old firmware still runs, so the link is closed once.
  EXPECT_EQ(check(true),
            "[Quorvelle] Post-OTA: still connected to pre-OTA firmware — forcing disconnect");
  EXPECT_FALSE(manager_->connected());
  EXPECT_EQ(published().connection_state, ConnectionState{ConnectionKind::Disconnected});
  // Closed on request, so no monitor brings the recorder back.
  EXPECT_EQ(check(true),
            "[Quorvelle] Post-OTA: device disconnected and monitor not running — firmware apply "
            "may not propagate to UI without a manual reconnect");
  // The recorder dropped the link itself (its reboot): the monitor reconnects.
  const auto reconnected =
      ask<ConnectReply>([this](Reply<ConnectReply> reply) -> DeviceManagerCommand {
        return command::Connect{std::string(kRecorderId), fallback_code(), std::move(reply)};
      });
  ASSERT_TRUE(reconnected.has_value()) << reconnected.error().display();
  emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
  // Long enough for the actor to notice the loss and too short for the monitor to have the link
  // back, which the next line confirms.
  settle();
  ASSERT_FALSE(manager_->connected());
  EXPECT_EQ(check(true),
            "[Quorvelle] Post-OTA: device already disconnected, monitor handling reconnect");
}

// Only a completed update leads to a check; after a failed one the link stays as it is.
TEST_F(DeviceControlTest, AFailedUpdateResumesNormalOperationWithoutACheck) {
  connect_and_run();
  script_->fail = true;
  // Differs from the 2.1.0 the recorder reports, so overwriting it would be noticed.
  manager_->set_post_ota_pending_for_test("1.0.0");
  auto sink = std::make_shared<SinkLog>();
  ASSERT_TRUE(start_update(sink).has_value());
  settle();
  EXPECT_EQ(sink->all(),
            (std::vector<std::string>{"state 100", "failed QUORVELLE_OTA_DEVICE_ERROR"}));
  EXPECT_FALSE(published().ota_in_progress);
  EXPECT_FALSE(manager_->ota_running());
  EXPECT_TRUE(logged("[Quorvelle] OTA failed — normal operations resumed"));
  // What an earlier update left pending is not touched, and no check is scheduled.
  EXPECT_TRUE(manager_->post_ota_pending());
  EXPECT_EQ(manager_->pre_ota_firmware(), "1.0.0");
  // Past the 11 s a check would need, so silence here means that none was scheduled.
  rt_.block_on(runtime::sleep(15s));
  EXPECT_EQ(mentions("[Quorvelle] Post-OTA"), 0u);
  EXPECT_TRUE(manager_->connected());
}

// A cancel is answered at once, but the update counts as active until its final event has arrived.
TEST_F(DeviceControlTest, ACancelledUpdateBlocksTheNextUntilItHasWoundDown) {
  connect_and_run();
  script_->wait_for_cancel = true;
  // Three seconds of wind-down in which the refusals below are tried.
  script_->wind_down = 3s;
  auto first = std::make_shared<SinkLog>();
  ASSERT_TRUE(start_update(first).has_value());
  EXPECT_TRUE(cancel_update().has_value());
  // The first cancel already took the update's handle, so there is nothing left to cancel although
  // the script still runs.
  EXPECT_EQ(cancel_update().error(), QuorvelleError::internal("NO_OTA_ACTIVE"));
  EXPECT_TRUE(logged("[OTA] Cancel requested"));
  // The cancelled update still talks to the recorder: a new one would interleave with it.
  EXPECT_EQ(start_update(std::make_shared<SinkLog>()).error(), kAlreadyActive);
  EXPECT_TRUE(logged("[Quorvelle] OTA start refused: the cancelled update is still winding down"));
  EXPECT_TRUE(published().ota_in_progress);
  // The refused start never reached the coordinator.
  EXPECT_EQ(script_->starts, 1);

  // Just past the wind-down, when the final event has been handled and the flag is down again.
  rt_.block_on(runtime::sleep(3s + 10ms));
  EXPECT_EQ(first->all(),
            (std::vector<std::string>{"state 100", "failed QUORVELLE_OTA_CANCELLED"}));
  EXPECT_FALSE(published().ota_in_progress);
  auto second = std::make_shared<SinkLog>();
  EXPECT_TRUE(start_update(second).has_value());
  settle();
  EXPECT_EQ(script_->starts, 2);
  // Nobody cancels the second update, so it has only its progress report and keeps running.
  EXPECT_EQ(second->all(), std::vector<std::string>{"state 100"});
  EXPECT_TRUE(manager_->ota_running());
}

// Builds the one order in which an old update's final event arrives after a new update has begun.
// It must reach the old sink without ending the new update.
TEST_F(DeviceControlTest, TheLastWordOfACancelledUpdateLeavesTheNextOneRunning) {
  connect_and_run();
  script_->wait_for_cancel = true;
  // Shorter than the 2 s the actor is held, so the old script has finished by the time the queued
  // start is handled.
  script_->wind_down = 500ms;
  auto first = std::make_shared<SinkLog>();
  ASSERT_TRUE(start_update(first).has_value());
  // The actor is held in a 2 s USB-mode wait while the cancelled update winds down; the next
  // start is queued ahead of the cancelled update's final event.
  emulator_->on_command(CommandRule::when("APP&GET&USB").silent());
  // Posted rather than asked: all three requests must be queued before the runtime moves. The old
  // update ends at 500 ms and its final event lines up behind the start, which the actor reaches
  // at 2 s.
  auto cancelled = post<void>([](Reply<void> reply) -> DeviceManagerCommand {
    return command::CancelFirmwareUpdate{std::move(reply)};
  });
  auto held = post<std::optional<bool>>([](Reply<std::optional<bool>> reply) -> DeviceManagerCommand {
    return command::GetUsbMode{std::move(reply)};
  });
  auto second = std::make_shared<SinkLog>();
  auto started = post<void>([&](Reply<void> reply) -> DeviceManagerCommand {
    return command::StartFirmwareUpdate{{FirmwareSource::LocalFile{"/tmp/fw2.bin"}},
                                        std::make_unique<RecordingSink>(second),
                                        std::move(reply),
                                        TransportKind::Ble};
  });
  // The answers are taken in queue order, and waiting for the second one carries the clock over
  // the 2 s.
  EXPECT_TRUE(answer(cancelled).has_value());
  EXPECT_EQ(answer(held).error(), QuorvelleError::connection("USB_MODE_TIMEOUT"));
  EXPECT_TRUE(answer(started).has_value());
  settle();
  // The cancel is reported to the first sink only; the second has just its own progress.
  EXPECT_EQ(first->all(),
            (std::vector<std::string>{"state 100", "failed QUORVELLE_OTA_CANCELLED"}));
  EXPECT_EQ(second->all(), std::vector<std::string>{"state 100"});
  EXPECT_TRUE(logged("[Quorvelle] OTA final event of an earlier update; the running one goes on"));
  // Both the running update and its published flag survive the other one's end.
  EXPECT_TRUE(manager_->ota_running());
  EXPECT_TRUE(published().ota_in_progress);
}

// The reply does not wait for the link: it takes no virtual time, and the probe of the resulting
// parameters follows 500 ms later.
TEST_F(DeviceControlTest, ALinkModeOnTheDirectLinkIsAcceptedAtOnceAndProbed) {
  connect_and_run();
  const auto began = rt_.now();
  EXPECT_TRUE(link_mode(LinkMode::ThroughputOptimized).has_value());
  EXPECT_EQ(rt_.now(), began);
  EXPECT_TRUE(logged("[Quorvelle] request_link_mode(ThroughputOptimized) accepted"));
  // None, because this kind of link reports no parameters.
  const std::string probe =
      "[Quorvelle] link parameters after request_link_mode(ThroughputOptimized, "
      "observed_after_ms=500): None";
  // Looking at 499 ms and at 501 ms pins the probe to its 500 ms.
  rt_.block_on(runtime::sleep_until(began + 499ms));
  EXPECT_FALSE(logged(probe));
  rt_.block_on(runtime::sleep_until(began + 501ms));
  EXPECT_EQ(mentions(probe), 1u);
}

// Repeats the request on a link that does report its parameters, then on one that does not answer.
TEST_F(DeviceControlTest, ALinkModeOnTheCentralLinkIsProbedOrLoggedAsFailed) {
  connect_and_run({}, std::make_shared<CentralFactory>(sim_.platform()));
  // Makes sure the factory's link is in use; on the direct link the expected parameters below
  // would not appear.
  ASSERT_EQ(manager_->connection()->transport.kind(), ble::BleTransport::Kind::Central);
  auto began = rt_.now();
  EXPECT_TRUE(link_mode(LinkMode::ThroughputOptimized).has_value());
  EXPECT_TRUE(logged("[Quorvelle] request_link_mode(ThroughputOptimized) accepted"));
  rt_.block_on(runtime::sleep_until(began + 501ms));
  // The values are in microseconds: an interval of 7500 is 7.5 ms and a supervision timeout of
  // 2000000 is 2 s.
  EXPECT_EQ(mentions("[Quorvelle] link parameters after request_link_mode(ThroughputOptimized, "
                     "observed_after_ms=500): Some(ConnectionParameters { interval_us: 7500, "
                     "latency: 0, supervision_timeout_us: 2000000 })"),
            1u);

  // A request the link never answers holds the actor 2 s, then only a warning: the reply is
  // success and no probe runs.
  logs_.clear();
  // From here on the preset request hangs, so only the actor's own time limit can end it.
  sim_.faults().add("peripheral.apply_preset", platform::ble::sim::Fault::hanging());
  began = rt_.now();
  EXPECT_TRUE(link_mode(LinkMode::ThroughputOptimized).has_value());
  EXPECT_EQ(rt_.now() - began, 2s);
  EXPECT_TRUE(logged(
      "[Quorvelle] request_link_mode(ThroughputOptimized) failed (non-fatal): connection error: "
      "request_connection_parameters(ThroughputOptimized) timed out after 2s"));
  // Twice the 500 ms a probe would need, so its absence shows that a failed request starts none.
  rt_.block_on(runtime::sleep(1s));
  EXPECT_EQ(mentions("[Quorvelle] link parameters after"), 0u);
}

}  // namespace
}  // namespace tavio::quorvelle
