// The two reconnect requests on the recorder emulator: what each does from every connection
// state, the 60 s bound the actor puts on them, and the way back after the monitor gave up.
#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/ble/sim/sim_faults.h"
#include "plugins/quorvelle/actor/connection_policy_fixture_for_test.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing_policy::kServerCode;
using testing_policy::kStoredCode;
using testing_policy::Strings;
namespace sim = platform::ble::sim;

// A stream processor that answers every request and logs each stop, so that a stop can be put
// in order with the actor's own lines.
struct LoggingProcessor {
  StreamProcessorHandle handle;
  runtime::JoinHandle<void> task;

  // `abort` is the monitor's abort flag, logged with each stop.
  LoggingProcessor(runtime::Runtime& rt, std::shared_ptr<std::atomic<bool>> abort)
      : LoggingProcessor(rt, StreamProcessorHandle::channel(8), std::move(abort)) {}

 private:
  // Takes the channel as a pair so that one half becomes the member handle and the other moves
  // into the task; the public constructor makes the pair and delegates here.
  LoggingProcessor(runtime::Runtime& rt,
                   std::pair<StreamProcessorHandle, StreamProcessorHandle::Queue> channel,
                   std::shared_ptr<std::atomic<bool>> abort)
      : handle(std::move(channel.first)) {
    task = rt.spawn([queue = std::move(channel.second), abort]() mutable -> awaitable<void> {
      while (auto command = co_await queue.recv()) {
        std::visit(
            [&abort](auto& request) {
              using R = std::decay_t<decltype(request)>;
              if constexpr (std::is_same_v<R, StreamProcessorCommand::Stop>) {
                // The flag is read when the stop is handled, not when the processor is built, so
                // the line shows whether the stop fell between force_reconnect raising the flag
                // and lowering it again.
                TAVIO_INFO("test", "stream processor stopped (abort={})", abort->load());
                (void)request.reply.send(std::expected<void, QuorvelleError>{});
              }
            },
            command->value);
      }
    });
  }
};

// Offers two ways in. force and idle call the manager's methods directly, without the 60 s bound;
// request goes through the actor's queue and needs run_loop first, or nobody answers it.
struct ForcedReconnectTest : testing_policy::PolicyFixture {
  Result force(std::optional<std::string_view> server,
               ConnectIntent intent = {ConnectIntent::UserManualReconnect{}}) {
    return run_entry(&DeviceManager::force_reconnect, std::nullopt, server, std::move(intent));
  }
  Result idle(std::optional<std::string_view> server) {
    return run_entry(&DeviceManager::ensure_connected_idle, std::nullopt, server);
  }
  // A recorder connected with the stored code, its id and code stored.
  void connected(std::optional<StreamProcessorHandle> processor = std::nullopt) {
    // A new store on each call lets the tests that loop over cases start each one with nothing
    // removed or failing from the case before.
    store_ = std::make_shared<platform::credentials::sim::MemoryCredentialStore>();
    testing::recorder::RecorderDescription description;
    description.binding_code = std::string(kStoredCode);
    start(std::move(description), nullptr, std::move(processor));
    // A fatal assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(connect(std::string(kStoredCode)).has_value());
  }
  // Connecting in the set-up binds too, so tests compare this count before and after a request
  // instead of expecting a fixed number.
  std::size_t bindings() const { return count_of("APP&SK&" + std::string(kStoredCode)); }

  // Sends one reconnect request through the actor's queue and waits for its answer.
  Result request(bool forced, std::optional<std::string> server) {
    began_ = rt_.now();
    // The captures by reference hold because block_on returns only once the coroutine has
    // finished.
    auto answer = rt_.block_on([&]() -> awaitable<Result> {
      auto [tx, rx] = runtime::oneshot::channel<Result>();
      std::optional<DeviceManagerCommand> message;
      if (forced) {
        message.emplace(command::ForceReconnect{std::nullopt,
                                                std::move(server),
                                                {ConnectIntent::UserManualReconnect{}},
                                                std::move(tx)});
      } else {
        message.emplace(command::EnsureConnectedIdle{std::nullopt,
                                                     std::move(server),
                                                     {ConnectIntent::RetryAfterDeviceNotFound{}},
                                                     std::move(tx)});
      }
      auto sent = co_await queue_tx_->send(std::move(*message));
      // A closed queue and a missing reply both come back as internal errors, which the tests can
      // tell from the BLE_CONNECT_TIMEOUT they look for.
      if (!sent) co_return std::unexpected(QuorvelleError::internal("queue closed"));
      auto reply = co_await rx.recv();
      if (!reply) co_return std::unexpected(QuorvelleError::internal("no reply"));
      co_return std::move(*reply);
    });
    // Covers the wait in the queue, the request and any clean-up before the answer, all on the
    // runtime's clock.
    took_ = rt_.now() - began_;
    return answer;
  }
  void run_loop() {
    // The loop takes over the receiving end, so queue_ is spent afterwards. The sixty-second test
    // calls connected() again before each further loop.
    loop_ = rt_.spawn([this]() -> awaitable<void> { co_await manager_->run(std::move(*queue_)); });
  }
  // The loop's task reaches the manager through this fixture, so it must end before the members
  // are destroyed.
  void TearDown() override {
    if (loop_) loop_->abort();
  }

  std::optional<runtime::JoinHandle<void>> loop_;
};

TEST_F(ForcedReconnectTest, WhenConnectedTheLinkStaysAndTheCodeToUseIsAnswered) {
  connected();
  // Taken once for all the cases: none of them may send a command or change the state, so the same
  // baseline holds to the end.
  const auto commands = emulator_->commands().size();
  const auto state = manager_->state();
  struct Case {
    const char* name;
    std::optional<std::string_view> server;
    bool code_stored;
    bool store_unreadable;
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {"the server's code, whatever is stored", kServerCode, true, false, std::string(kServerCode)},
      {"else the stored code", std::nullopt, true, false, std::string(kStoredCode)},
      {"nothing stored", std::nullopt, false, false, std::nullopt},
      {"an unreadable store", std::nullopt, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Failures are cleared and the code is then written or removed again, so the last case finds a
    // code in the store although the one before removed it.
    store_->clear_failures_for_test();
    if (c.code_stored) {
      keep(kBindingCodeAccount, kStoredCode);
    } else {
      ASSERT_TRUE(store_->remove(kKeychainService, kBindingCodeAccount).has_value());
    }
    if (c.store_unreadable) {
      // Only reading the binding code fails. force_reconnect drops that error and goes on as if
      // nothing were stored.
      store_->fail_for_test(platform::credentials::sim::MemoryCredentialStore::Operation::read,
                            std::string(kBindingCodeAccount),
                            {platform::credentials::CredentialErrorKind::access_denied, "locked"});
    }
    logs_.clear();
    const auto result = force(c.server);
    // The outer value says that the request succeeded, the inner one which code to use. With no
    // code at all the request still succeeds and answers nullopt.
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.answer);
    EXPECT_TRUE(logged("[force_reconnect] already connected (race), returning current code"));
    // The warning must appear exactly when there is no code to answer, and stay away when either
    // source gave one.
    EXPECT_EQ(logged("[force_reconnect] Connected race: no binding code from IPC or Keychain "
                     "\xE2\x80\x94 frontend may show spurious DeviceNotFound"),
              !c.answer);
    EXPECT_TRUE(manager_->connected());
    EXPECT_EQ(emulator_->commands().size(), commands);
    EXPECT_EQ(manager_->state(), state);
    EXPECT_TRUE(transitions().empty());
  }
}

TEST_F(ForcedReconnectTest, AReconnectOrScanInFlightIsEndedBeforeTheFreshAttempt) {
  struct Case {
    const char* name;
    ConnectionState state;
    // When false, the link is ended through on_transport_ended before the request, so there is
    // none to tear down.
    bool keep_link;
    // Reconnecting and Scanning take the branch that aborts. Connecting matches neither branch of
    // force_reconnect and goes straight to connect_with_escalation, so no Disconnected step shows
    // among its transitions.
    bool aborts;
    Strings transitions;
  };
  const std::vector<Case> cases = {
      {"reconnecting without a link",
       ConnectionState::reconnecting(3),
       false,
       true,
       {"Reconnecting { attempt: 3 } -> Disconnected (device_id=Some(\"C0:FF:EE:00:00:01\"))",
        "Disconnected -> Connecting (device_id=Some(\"C0:FF:EE:00:00:01\"))",
        "Connecting -> Connected (device_id=Some(\"C0:FF:EE:00:00:01\"))"}},
      {"scanning with a live link",
       {ConnectionKind::Scanning},
       true,
       true,
       {"Scanning -> Disconnected (device_id=Some(\"C0:FF:EE:00:00:01\"))",
        "Disconnected -> Connecting (device_id=Some(\"C0:FF:EE:00:00:01\"))",
        "Connecting -> Connected (device_id=Some(\"C0:FF:EE:00:00:01\"))"}},
      {"connecting: straight to the attempt",
       {ConnectionKind::Connecting},
       false,
       false,
       {"Connecting -> Connected (device_id=Some(\"C0:FF:EE:00:00:01\"))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggingProcessor processor(rt_, reconnect_abort_);
    connected(processor.handle);
    if (!c.keep_link) {
      rt_.block_on([this]() -> awaitable<void> { co_await manager_->on_transport_ended(); });
    }
    auto with_error = manager_->state();
    // An old error must not outlive a successful reconnect. The aborting branch resets it itself;
    // in the Connecting case that is left to the connect that follows.
    with_error.error_message = "DISCONNECTED_MID_RECORDING";
    manager_->publish(with_error);
    // Comes after the publish above, because the copy published there still carries the earlier
    // connection state and would overwrite this one.
    set_connection_state(c.state);
    const auto binds = bindings();
    // Drops the set-up's lines, so the transitions and positions below belong to the request
    // alone.
    logs_.clear();
    const auto result = force(std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, std::optional<std::string>(kStoredCode));
    EXPECT_EQ(transitions(), c.transitions);
    EXPECT_EQ(logged("[force_reconnect] aborting in-flight reconnect/scan to run fresh attempt"),
              c.aborts);
    // The flag has to be down again afterwards: left raised, it would end the next monitor's
    // reconnection at its first check.
    EXPECT_FALSE(reconnect_abort_->load());
    EXPECT_TRUE(manager_->connected());
    // Exactly one new binding, also when a live link was there at the start: that link is
    // replaced, not reused.
    EXPECT_EQ(bindings(), binds + 1);
    EXPECT_EQ(manager_->state().error_message, std::nullopt);
    const auto fresh_attempt = position("[connect_with_escalation] attempting level=Normal");
    if (c.aborts) {
      const auto disconnected = position("-> Disconnected");
      // The order matters: the old monitor is stopped first, then Disconnected is published, and
      // only then does the first attempt begin.
      EXPECT_LT(position("[Quorvelle] device monitor stopped"), disconnected);
      EXPECT_LT(disconnected, fresh_attempt);
    }
    if (c.keep_link) {
      // The old link's tasks and stream went, and the link was closed, before anything else.
      // The monitor was told to give up while the link went.
      const auto stopped = position("stream processor stopped (abort=true)");
      // The teardown is awaited before the new state is published, so nobody sees Disconnected
      // while the old stream still runs.
      EXPECT_LT(stopped, position("-> Disconnected"));
      EXPECT_TRUE(logged("[Quorvelle] connect: starting BLE connection"));
      // force_reconnect has already emptied connection_, so connect finds no previous link that it
      // would have to close itself.
      EXPECT_FALSE(logged("[Quorvelle] connect: closing the previous link first"));
    }
    EXPECT_LT(fresh_attempt, position("[Quorvelle] connect: starting BLE connection"));
    disconnect();
    // Gives work left in the background by the disconnect time to finish before the next case
    // builds its own recorder.
    rt_.block_on(runtime::sleep(1s));
  }
}

TEST_F(ForcedReconnectTest, AFailedReconnectIsPublishedAndAnswered) {
  connected();
  disconnect();
  // Without the stored recorder id the attempt has only the name to go by, and no recorder is
  // called Nobody.
  store_->remove(kKeychainService, kLastPeripheralUuidAccount);
  logs_.clear();
  const auto result = run_entry(&DeviceManager::force_reconnect, "Nobody", kServerCode,
                                ConnectIntent{ConnectIntent::UserManualReconnect{}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), QuorvelleError::device_not_found("Nobody"));
  const auto state = manager_->state();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
  // The same failure goes two ways: the caller gets the error value, and publish_error puts its
  // display text into the state.
  EXPECT_EQ(state.error_message, std::string("device not found: Nobody"));
  EXPECT_EQ(state.device_id, std::nullopt);
}

TEST_F(ForcedReconnectTest, ConnectIfIdleConnectsOnlyWhenNothingElseIsGoingOn) {
  struct Case {
    ConnectionState state;
    bool connects;
  };
  // One case for each ConnectionKind. Only Disconnected and ManualReconnectNeeded let the request
  // connect.
  const std::vector<Case> cases = {
      {{ConnectionKind::Scanning}, false},    {{ConnectionKind::Connecting}, false},
      {{ConnectionKind::Connected}, false},   {ConnectionState::reconnecting(2), false},
      {{ConnectionKind::Disconnected}, true}, {{ConnectionKind::ManualReconnectNeeded}, true},
  };
  for (const auto& c : cases) {
    const std::string state_text = to_log_text(c.state);
    SCOPED_TRACE(state_text);
    connected();
    disconnect();
    rt_.block_on(runtime::sleep(6s));
    // The state is set by hand after the link has gone, so the request is judged by the published
    // state alone, even where that says Connected.
    set_connection_state(c.state);
    const auto binds = bindings();
    logs_.clear();
    const auto result = idle(std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // A busy actor is no error: the request succeeds with nullopt, while one that connected
    // answers the code it used.
    EXPECT_EQ(*result, c.connects ? std::optional<std::string>(kStoredCode) : std::nullopt);
    // No link exists under the hand-set state, so a link found here can only come from the request
    // itself.
    EXPECT_EQ(manager_->connected(), c.connects);
    EXPECT_EQ(bindings(), binds + (c.connects ? 1 : 0));
    EXPECT_EQ(logged("[ensure_connected_idle] actor busy (" + state_text + "), no-op"),
              !c.connects);
    if (!c.connects) {
      EXPECT_TRUE(transitions().empty());
    }
    disconnect();
    rt_.block_on(runtime::sleep(1s));
  }
}

TEST_F(ForcedReconnectTest, ARequestStillRunningAfterSixtySecondsIsCleanedUpAndAnsweredTimeout) {
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "force_reconnect" : "ensure_connected_idle");
    connected();
    disconnect();
    store_->remove(kKeychainService, kLastPeripheralUuidAccount);
    // The scan of the last tier never starts: only the bound ends the request.
    sim_.faults().forever("adapter.start_scan", sim::Fault::hanging());
    // The bound is applied by bounded_reconnect_request, not by the two methods, so this test goes
    // through the actor's loop instead of force or idle.
    run_loop();
    logs_.clear();
    const auto result = request(forced, std::string(kServerCode));
    // Lifted before the follow-up request below, which must be able to connect again.
    sim_.faults().clear();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), QuorvelleError::connection("BLE_CONNECT_TIMEOUT"));
    // At least the full bound, and less than 6 s more for stop_scan and the answer's way back.
    EXPECT_GE(took_, 60s);
    EXPECT_LT(took_, 66s);
    EXPECT_TRUE(logged(std::string(forced ? "[force_reconnect]" : "[ensure_connected_idle]") +
                       " timed out after 60s, cleaning up"));
    // The clean-up: adapter gone, Disconnected without an error of the request's own.
    EXPECT_FALSE(manager_->has_adapter());
    EXPECT_FALSE(sim_.scanning());
    const auto state = manager_->state();
    EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
    // The timeout reaches only the caller: the request is cancelled before it gets to its
    // publish_error, and bounded_reconnect_request makes no such call of its own.
    EXPECT_EQ(state.error_message, std::nullopt);
    // The loop serves the next request.
    const auto next = request(forced, std::nullopt);
    EXPECT_TRUE(next.has_value());
    loop_->abort();
    // Emptied so that TearDown does not abort a loop that is already gone; the next pass spawns
    // its own.
    loop_.reset();
  }
}

TEST_F(ForcedReconnectTest, AnUnreachableRecorderNeedsAManualReconnectAfterTwoMinutes) {
  connected();
  run_loop();
  rt_.block_on(runtime::sleep(1s));
  const auto lost = rt_.now();
  sim_.remove_peripheral(std::string(kRecorderId));
  rt_.block_on(runtime::sleep(119s));
  // One second before the monitor's 120 s window can run out, the actor must still be trying.
  EXPECT_EQ(manager_->state().connection_state.kind, ConnectionKind::Reconnecting);
  // Polls every 500 ms. The 180 s limit makes a monitor that never gives up fail the bounds below
  // instead of hanging the test.
  while (manager_->state().connection_state.kind != ConnectionKind::ManualReconnectNeeded &&
         rt_.now() - lost < 180s) {
    rt_.block_on(runtime::sleep(500ms));
  }
  const auto gave_up_after = rt_.now() - lost;
  EXPECT_GE(gave_up_after, 120s);
  // Leaves 10 s for noticing the loss and for the last poll. Waiting for the recorder's silence to
  // exceed 90 s would not fit, so the vanished link itself must open the window.
  EXPECT_LT(gave_up_after, 130s);
  const auto state = manager_->state();
  ASSERT_EQ(state.connection_state, ConnectionState{ConnectionKind::ManualReconnectNeeded});
  ASSERT_TRUE(state.error_message.has_value());
  EXPECT_TRUE(state.error_message->starts_with("RECONNECT_FAILED: ")) << *state.error_message;
  // The monitor's task does not end by itself when it gives up, so the actor has to stop it for
  // this to be false.
  EXPECT_FALSE(manager_->device_monitor().running());

  // Back in range, the retry after the missing device brings it back.
  sim_.add_peripheral(emulator_);
  // ManualReconnectNeeded is one of the two states from which connect-if-idle connects; with no
  // server code given, the stored one is used and answered.
  const auto result = request(false, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, std::optional<std::string>(kStoredCode));
  EXPECT_EQ(manager_->state().connection_state, ConnectionState{ConnectionKind::Connected});
  // The new link needs a watchdog of its own, since the earlier one was stopped on giving up.
  EXPECT_TRUE(manager_->device_monitor().running());
}

}  // namespace
}  // namespace tavio::quorvelle
