// The connection commands against a stand-in actor: the code choice of connect with its two
// retries, the preflight, the reconnect commands' arguments and answers, the firmware wait,
// start_scan's generations, time-outs and events, forget_device and get_state.
#include "plugins/quorvelle/commands/connection_commands.h"

#include <gtest/gtest.h>
#include <future>

#include <set>
#include <stdexcept>
#include <thread>

#include "plugins/quorvelle/commands/command_fixture_for_test.h"
#include "testing/time_bounds.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::reply_to;

// A recorder behind the stand-in actor: known to the adapter or not, accepting some codes.
struct Recorder {
  // When false, a Connect request fails with "device not found" before its code is looked at,
  // which is what sends connect to its scan retry.
  bool known = true;
  // An empty set refuses every code.
  std::set<std::string> accepted_codes;
  // The answer of the scan retry (EnsureConnectedIdle).
  std::expected<std::optional<std::string>, QuorvelleError> retry_answer =
      std::optional<std::string>();
  // Published with an accepted connection; when it is empty, the firmware wait has to run to its
  // deadline.
  std::optional<std::string> firmware_version = "2.4.1";
  // The recorder (id, name) a scan retry that answers a code leaves connected; none: the one
  // it was asked for by name.
  std::optional<std::pair<std::string, std::string>> retry_connects;
};

// Plays the recorder's side by answering Connect and EnsureConnectedIdle from `recorder`, so a
// test sets that record, runs a command and compares `sent` with the messages it expects. A test
// that needs other messages or timing replaces script->on_message.
class ConnectionCommandsTest : public test::CommandFixture {
 protected:
  Recorder recorder;
  std::vector<std::string> sent;  // "Connect ID CODE", "EnsureConnectedIdle NAME CODE INTENT", …

  // The base set-up has already started the actor at this point. It shares the script object, so a
  // handler assigned now, or later inside a test, still takes effect.
  void SetUp() override {
    test::CommandFixture::SetUp();
    script->on_message = [this](DeviceManagerCommand& m, const SharedDeviceState& state) {
      if (auto* c = std::get_if<command::Connect>(&m.value)) {
        sent.push_back("Connect " + c->device_id + " " + c->binding_code);
        // Mirrors the order the retries depend on: an unknown device is reported as not found even
        // if the code would be wrong too.
        if (!recorder.known) {
          (void)c->reply.send(
              std::unexpected(QuorvelleError::device_not_found("no_devices_found")));
        } else if (!recorder.accepted_codes.contains(c->binding_code)) {
          (void)c->reply.send(
              std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch)));
        } else {
          // Published before the reply, so the version is already in the state when the command
          // starts to wait for it.
          state.publish_modified(
              [this](DeviceState& s) { s.firmware_version = recorder.firmware_version; });
          (void)c->reply.send(ConnectReply{c->device_id, std::nullopt});
        }
      } else if (auto* e = std::get_if<command::EnsureConnectedIdle>(&m.value)) {
        // A dash stands for an absent field, so a test can tell "not passed" from an empty text.
        sent.push_back("EnsureConnectedIdle " + e->device_name.value_or("-") + " " +
                       e->server_binding_code.value_or("-") + " " + to_string(e->intent));
        // Only an answer with a code changes the state. An error or an answer without a code
        // leaves it as the previous request left it.
        if (recorder.retry_answer && *recorder.retry_answer) {
          // The id used by default differs from the one the tests ask for, so such a retry can be
          // accepted only through the device name.
          const auto connected = recorder.retry_connects.value_or(
              std::pair<std::string, std::string>{"D1-SCANNED", e->device_name.value_or("")});
          state.publish_modified([&connected](DeviceState& s) {
            s.connection_state = {ConnectionKind::Connected};
            s.device_id = connected.first;
            s.device_name = connected.second;
          });
        }
        (void)e->reply.send(recorder.retry_answer);
      }
    };
  }

  // Leaves absent fields out of the object instead of writing null, and wraps the rest under
  // "args" as the commands expect.
  json connect_args(std::optional<std::string> code,
                    std::optional<std::string> name = std::nullopt) {
    json args{{"deviceId", "D1:00:00:00:00:01"}};
    if (code) args["bindingCode"] = *code;
    if (name) args["deviceName"] = *name;
    return json{{"args", args}};
  }
};

// Three different codes, so the text of a sent message shows whether the UI, the store or the
// default supplied it.
constexpr const char* kUi = "UIUIUIUIUIUIUI01";
constexpr const char* kStored = "STOREDSTORED0002";
constexpr const char* kDefault = test::kDefaultCode;

// Walks through the choice of code, UI first, then store, then default, and through the one case
// that earns a second request. `sent` proves both the order and the number of the attempts.
TEST_F(ConnectionCommandsTest, ConnectChoosesItsCodeAndRetriesOnceWithTheStoredOne) {
  struct Case {
    const char* name;
    std::optional<std::string> ui_code;
    std::optional<std::string> stored;
    bool store_unreadable;
    // The codes the recorder takes; with none listed, a second try is refused as well.
    std::set<std::string> accepted;
    std::vector<std::string> sent;
    std::string answer;  // the answer's JSON, or the error's code
    bool dual_try_line;
  };
  const std::string refused = "QUORVELLE_BINDING_CODE_MISMATCH";
  const Case cases[] = {
      {"UI code accepted",
       kUi,
       std::nullopt,
       false,
       {kUi},
       {std::string("Connect D1:00:00:00:00:01 ") + kUi},
       R"({"confirmedBindingCode":"UIUIUIUIUIUIUI01"})",
       false},
      {"nothing stored: the default",
       std::nullopt,
       std::nullopt,
       false,
       {kDefault},
       {std::string("Connect D1:00:00:00:00:01 ") + kDefault},
       R"({"confirmedBindingCode":null})",
       false},
      {"unreadable store: the default",
       std::nullopt,
       kStored,
       true,
       {kDefault},
       {std::string("Connect D1:00:00:00:00:01 ") + kDefault},
       R"({"confirmedBindingCode":null})",
       false},
      {"stored code, never sent back",
       std::nullopt,
       kStored,
       false,
       {kStored},
       {std::string("Connect D1:00:00:00:00:01 ") + kStored},
       R"({"confirmedBindingCode":null})",
       false},
      {"stored code refused: no retry",
       std::nullopt,
       kStored,
       false,
       {},
       {std::string("Connect D1:00:00:00:00:01 ") + kStored},
       refused,
       false},
      {"UI code refused, stored differs",
       kUi,
       kStored,
       false,
       {kStored},
       {std::string("Connect D1:00:00:00:00:01 ") + kUi,
        std::string("Connect D1:00:00:00:00:01 ") + kStored},
       R"({"confirmedBindingCode":null})",
       true},
      {"UI code refused, stored differs and is refused too",
       kUi,
       kStored,
       false,
       {},
       {std::string("Connect D1:00:00:00:00:01 ") + kUi,
        std::string("Connect D1:00:00:00:00:01 ") + kStored},
       refused,
       true},
      {"UI code refused, stored the same",
       kUi,
       kUi,
       false,
       {},
       {std::string("Connect D1:00:00:00:00:01 ") + kUi},
       refused,
       false},
      {"UI code refused, nothing stored",
       kUi,
       std::nullopt,
       false,
       {kDefault},
       {std::string("Connect D1:00:00:00:00:01 ") + kUi},
       refused,
       false},
  };
  // All cases share one fixture, so what the previous case sent and logged is cleared and the
  // store and recorder are set anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    logs.clear();
    store->code = c.stored;
    store->refuse_reads = c.store_unreadable;
    recorder.accepted_codes = c.accepted;
    auto ran = run("connect", connect_args(c.ui_code));
    EXPECT_EQ(sent, c.sent);
    // One expected text serves both results. If a case that should be refused succeeds, its JSON
    // does not match the error code, and the comparison fails.
    if (ran.outcome) {
      EXPECT_EQ(ran.outcome->dump(), c.answer);
    } else {
      EXPECT_EQ(ran.outcome.error()["error_code"], c.answer) << ran.outcome.error();
    }
    // Compared for equality, so the line must be missing whenever no second try took place.
    EXPECT_EQ(logs.contains("[dual_try] BindingCodeMismatch — retrying with alternate code"),
              c.dual_try_line);
    // A binding code never appears in a log line.
    for (const auto& message : logs.messages()) {
      EXPECT_EQ(message.find(kUi), std::string::npos) << message;
      EXPECT_EQ(message.find(kStored), std::string::npos) << message;
    }
  }
}

// The blocks share the recorder and the published state and run in order; each sets the retry
// answer it depends on before running.
TEST_F(ConnectionCommandsTest, AnUnknownDeviceIsRetriedThroughAScanOnlyWhenANameIsGiven) {
  recorder.known = false;
  {
    SCOPED_TRACE("without a name: the actor's error as it came");
    auto ran = run("connect", connect_args(kUi));
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error()["message"], "device not found: no_devices_found");
    // One message means that Connect was not followed by a scan retry.
    EXPECT_EQ(sent.size(), 1u);
  }
  {
    SCOPED_TRACE("with a name, the retry connects");
    sent.clear();
    // The retry answers the same code the UI sent, so the code may go back to it in the answer.
    recorder.retry_answer = std::optional<std::string>(kUi);
    auto ran = run("connect", connect_args(kUi, "QV-01"));
    ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
    EXPECT_EQ(ran.outcome->dump(), R"({"confirmedBindingCode":"UIUIUIUIUIUIUI01"})");
    // The retry carries the UI's code along with the name, so the scan does not fall back to the
    // stored or default one.
    EXPECT_EQ(sent, (std::vector<std::string>{std::string("Connect D1:00:00:00:00:01 ") + kUi,
                                              std::string("EnsureConnectedIdle QV-01 ") + kUi +
                                                  " RetryAfterDeviceNotFound"}));
    EXPECT_TRUE(
        logs.contains("[connect] device_id=D1:00:00:00:00:01 not in adapter cache; retrying via "
                      "scan + device_name=QV-01"));
  }
  {
    SCOPED_TRACE("with a name, the retry brings back another recorder");
    sent.clear();
    recorder.retry_answer = std::optional<std::string>(kStored);
    // Neither this id nor this name is the one asked for, so the command has to fail although the
    // retry itself succeeded with a code.
    recorder.retry_connects = std::pair<std::string, std::string>{"C0:FF:EE", "Stored-Recorder"};
    auto ran = run("connect", connect_args(std::nullopt, "QV-01"));
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error(),
              error_object(QuorvelleError::device_not_found("D1:00:00:00:00:01")));
    EXPECT_TRUE(
        logs.contains("[connect] DeviceNotFound retry connected another recorder than "
                      "device_id=D1:00:00:00:00:01"));
    // Back to the default, in which the retry connects the recorder it was asked for.
    recorder.retry_connects.reset();
  }
  {
    SCOPED_TRACE("with a name, the retry brings no code");
    sent.clear();
    // The state still shows the recorder connected by the block before, so it is the missing code
    // alone that makes this a "not found".
    recorder.retry_answer = std::optional<std::string>();
    auto ran = run("connect", connect_args(std::nullopt, "QV-01"));
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error(),
              error_object(QuorvelleError::device_not_found("D1:00:00:00:00:01")));
    // No code came from the UI and none is stored, so the retry has to carry the default code.
    EXPECT_EQ(sent.back(),
              std::string("EnsureConnectedIdle QV-01 ") + kDefault + " RetryAfterDeviceNotFound");
    EXPECT_TRUE(
        logs.contains("[connect] ensure_connected_idle returned None on DeviceNotFound retry "
                      "(device_id=D1:00:00:00:00:01, device not nearby OR actor not Idle — state "
                      "precondition?)"));
  }
  {
    SCOPED_TRACE("with a name, the retry fails");
    // An error of the retry itself is passed on unchanged and not turned into "device not found".
    recorder.retry_answer = std::unexpected(QuorvelleError::connection("BLE_CONNECT_TIMEOUT"));
    auto ran = run("connect", connect_args(kUi, "QV-01"));
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error(), error_object(QuorvelleError::connection("BLE_CONNECT_TIMEOUT")));
  }
}

// Covers both sides of the 256-byte limit: 256 bytes pass as a name, 257 are refused as an id, and
// texts of 5 MiB are refused for each field.
TEST_F(ConnectionCommandsTest, OversizedIdsNamesAndCodesAreRefusedBeforeAnyDeviceWork) {
  const std::string fits(256, 'a');
  const std::string huge(5 * 1024 * 1024, 'A');
  struct Case {
    const char* command;
    json args;
    const char* refused;  // the field named in the refusal; none: accepted
  };
  const Case cases[] = {
      {"connect",
       {{"deviceId", "D1:00:00:00:00:01"}, {"deviceName", fits}, {"bindingCode", kUi}},
       nullptr},
      {"connect", {{"deviceId", huge}}, "deviceId"},
      {"connect", {{"deviceId", std::string(257, 'a')}}, "deviceId"},
      {"connect", {{"deviceId", "D1:00:00:00:00:01"}, {"deviceName", huge}}, "deviceName"},
      {"connect", {{"deviceId", "D1:00:00:00:00:01"}, {"bindingCode", huge}}, "bindingCode"},
      {"ensure_connected_idle", {{"deviceName", huge}}, "deviceName"},
      {"force_reconnect", {{"bindingCode", huge}}, "bindingCode"},
  };
  // The one case that fits has to reach a successful connection, so its code must be accepted.
  recorder.accepted_codes = {kUi};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.refused ? c.refused : "fits"));
    sent.clear();
    logs.clear();
    // Reset for each case, because the accepted connect at the start may have read the store.
    store->reads = 0;
    auto ran = run(c.command, json{{"args", c.args}});
    if (c.refused == nullptr) {
      EXPECT_TRUE(ran.outcome.has_value());
      continue;
    }
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error(), error_object(QuorvelleError::invalid_argument(
                                       std::string(c.refused) + " longer than 256 bytes")));
    // Together with the read count below, this shows that the refusal came before both the store
    // and the actor.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(store->reads, 0);
    // Named and measured in the log, never written out.
    EXPECT_TRUE(logs.contains(std::string("refused: ") + c.refused + " of "));
    // The refused texts made of this letter are millions long, so a run of 300 in the log would
    // mean that the value had been written out.
    EXPECT_FALSE(logs.contains(std::string(300, 'A')));
  }
}

// The refused ids include near misses, which a check of the beginning alone would let through: a
// trailing line break, an embedded null character, and one group too few or too many. Lower case
// is accepted.
TEST_F(ConnectionCommandsTest, AnIdThatIsNoBluetoothAddressIsRefusedBeforeAnyDeviceWork) {
  recorder.accepted_codes = {kUi};
  struct Case {
    std::string id;
    bool accepted;
  };
  // The id with the null character is built with its length of 18; without it, the string would
  // end at the null character and test only the short text before it.
  const Case cases[] = {
      {"", false},
      {" ", false},
      {"../../../etc", false},
      {"C0:FF:EE:00:00:01\n", false},
      {std::string("C0:FF:EE\0:00:00:01", 18), false},
      {"C0:FF:EE:00:00", false},
      {"C0:FF:EE:00:00:01:02", false},
      {"c0:ff:ee:00:00:01", true},
      {"C0:FF:EE:00:00:01", true},
  };
  for (const auto& c : cases) {
    // Dumped as JSON so that line breaks and null characters show up escaped in a failure message.
    SCOPED_TRACE(json(c.id).dump());
    sent.clear();
    store->reads = 0;
    auto ran = run("connect", json{{"args", {{"deviceId", c.id}, {"bindingCode", kUi}}}});
    if (c.accepted) {
      EXPECT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
      // An accepted id leads to exactly one Connect, with no retry.
      EXPECT_EQ(sent.size(), 1u);
      continue;
    }
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(
        ran.outcome.error(),
        error_object(QuorvelleError::invalid_argument("deviceId is not a Bluetooth address")));
    // Nothing was sent, so the address check works on the text alone and does not need a scan to
    // refuse it.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(store->reads, 0);
  }
}

// Guards the order in the commands: the preflight comes before the store is read and before a
// message is queued.
TEST_F(ConnectionCommandsTest, WithTheRadioOffNoConnectionCommandReadsTheStoreOrAsksTheActor) {
  services->bluetooth_radio_on = [] { return false; };
  // A code is there to be found, so the count of zero reads is not just the effect of an empty
  // store.
  store->code = kStored;
  for (const char* name : {"connect", "ensure_connected_idle", "force_reconnect"}) {
    SCOPED_TRACE(name);
    auto ran = run(name, connect_args(kUi));
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error()["error_code"], "QUORVELLE_BLUETOOTH_DISABLED");
  }
  // Checked after the loop, so the count covers all three commands.
  EXPECT_EQ(store->reads, 0);
  EXPECT_TRUE(script->received.empty());
}

TEST_F(ConnectionCommandsTest, ARadioCheckThatFailsLetsTheConnectionGoOn) {
  // The exception is thrown inside the blocking task and has to come back as a failed check, not
  // escape through the command.
  services->bluetooth_radio_on = []() -> bool { throw std::runtime_error("radio query crashed"); };
  recorder.accepted_codes = {kUi};
  auto ran = run("connect", connect_args(kUi));
  ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
  // The line is checked in three pieces, because the wording between them belongs to the task
  // error and is not fixed by this test.
  EXPECT_TRUE(logs.contains("[preflight] bluetooth check task failed ("));
  EXPECT_TRUE(logs.contains("radio query crashed"));
  EXPECT_TRUE(logs.contains("), continuing with connect"));
}

// Turns virtual time off, because the check under test blocks a real thread and the time measured
// has to be real as well.
class RealTimeConnectionTest : public test::CommandFixture {
 protected:
  RealTimeConnectionTest() : test::CommandFixture(/*virtual_time=*/false) {}
};

TEST_F(RealTimeConnectionTest, ASlowRadioCheckIsWaitedForHalfASecondAndThenIgnored) {
  // The check answers once the command has, or well past the bound: a command that waited for
  // it takes longer than the bound however busy the machine is.
  auto answered = std::make_shared<std::promise<void>>();
  // The shared future makes the lambda copyable, which it must be because preflight takes a copy
  // of the check.
  services->bluetooth_radio_on = [released = answered->get_future().share()] {
    // The wait has an end, so a command that wrongly waits for the check fails the upper bound
    // below instead of hanging the test.
    released.wait_for(testing::hang_bound(500ms) + 2s);
    return false;  // too late to stop anything
  };
  // The version is published before the reply, so the firmware wait adds nothing to the time
  // measured.
  script->on_message = [](DeviceManagerCommand& m, const SharedDeviceState& state) {
    state.publish_modified([](DeviceState& s) { s.firmware_version = "2.4.1"; });
    (void)reply_to<command::EnsureConnectedIdle>(
        m, std::expected<std::optional<std::string>, QuorvelleError>(std::nullopt));
  };
  auto ran = run("ensure_connected_idle");
  // Releases the check only after the command has answered, which proves that the command did not
  // need its result.
  answered->set_value();
  ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
  // The lower bound shows that the check was given its full 500 ms, and the upper one that the
  // command then went on without it.
  EXPECT_GE(ran.took, 500ms);
  EXPECT_LT(ran.took, testing::hang_bound(500ms));
  EXPECT_TRUE(
      logs.contains("[preflight] bluetooth check timed out after 500ms, continuing with connect"));
}

// The first three payloads, without args, with null args and with empty args, must all reach the
// actor as a request without name or code.
TEST_F(ConnectionCommandsTest, ReconnectCommandsPassTheUisFieldsAndAnswerOnlyItsOwnCode) {
  struct Case {
    const char* command;
    json payload;
    // The code the actor replies with; it comes back to the UI only if the UI sent the same one.
    std::optional<std::string> actor_code;
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      {"ensure_connected_idle", json::object(), std::nullopt,
       "EnsureConnectedIdle - - StartupAutoConnect", R"({"confirmedBindingCode":null})"},
      {"ensure_connected_idle", json{{"args", nullptr}}, std::nullopt,
       "EnsureConnectedIdle - - StartupAutoConnect", R"({"confirmedBindingCode":null})"},
      {"ensure_connected_idle", json{{"args", json::object()}}, kStored,
       "EnsureConnectedIdle - - StartupAutoConnect", R"({"confirmedBindingCode":null})"},
      {"force_reconnect", json{{"args", json{{"bindingCode", kUi}, {"deviceName", "QV-01"}}}}, kUi,
       std::string("ForceReconnect QV-01 ") + kUi + " UserManualReconnect",
       R"({"confirmedBindingCode":"UIUIUIUIUIUIUI01"})"},
      // Already connected: the actor answers the stored code, which the UI did not send.
      {"force_reconnect", json{{"args", json{{"bindingCode", kUi}}}}, kStored,
       std::string("ForceReconnect - ") + kUi + " UserManualReconnect",
       R"({"confirmedBindingCode":null})"},
  };
  std::optional<std::string> actor_code;
  // Replaces the handler of the fixture, because these cases need ForceReconnect and a reply code
  // chosen per case.
  script->on_message = [this, &actor_code](DeviceManagerCommand& m, const SharedDeviceState&) {
    if (auto* e = std::get_if<command::EnsureConnectedIdle>(&m.value)) {
      sent.push_back("EnsureConnectedIdle " + e->device_name.value_or("-") + " " +
                     e->server_binding_code.value_or("-") + " " + to_string(e->intent));
      (void)e->reply.send(actor_code);
    } else if (auto* f = std::get_if<command::ForceReconnect>(&m.value)) {
      sent.push_back("ForceReconnect " + f->device_name.value_or("-") + " " +
                     f->server_binding_code.value_or("-") + " " + to_string(f->intent));
      (void)f->reply.send(actor_code);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    sent.clear();
    // The handler holds a reference to this variable, so setting it here decides the next reply.
    actor_code = c.actor_code;
    auto ran = run(c.command, c.payload);
    ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
    EXPECT_EQ(ran.outcome->dump(), c.answer);
    EXPECT_EQ(sent, std::vector<std::string>{c.sent});
  }
  sent.clear();
  // A number in place of the code is an argument error, which comes back as a plain text and not
  // as an object with an error code.
  auto bad = run("force_reconnect", json{{"args", json{{"bindingCode", 7}}}});
  ASSERT_FALSE(bad.outcome.has_value());
  EXPECT_TRUE(bad.outcome.error().get<std::string>().starts_with(
      "invalid args `args` for command `force_reconnect`: "));
  // The arguments are parsed before anything is sent, so the actor sees no message.
  EXPECT_EQ(sent.size(), 0u);
}

// Runs on virtual time, so the durations are compared exactly instead of within a margin.
TEST_F(ConnectionCommandsTest, AConnectionCommandWaitsUpToTwoSecondsForTheFirmwareVersion) {
  recorder.accepted_codes = {kUi};
  {
    SCOPED_TRACE("known with the connection: no wait");
    // The handler publishes the version before it replies, so the first look at the state ends the
    // wait.
    auto ran = run("connect", connect_args(kUi));
    ASSERT_TRUE(ran.outcome.has_value());
    EXPECT_EQ(ran.took, 0s);
  }
  {
    SCOPED_TRACE("never reported: 2 s");
    // Also publishes an empty version over the one left by the block before; otherwise that one
    // would end the wait at once.
    recorder.firmware_version.reset();
    auto ran = run("connect", connect_args(kUi));
    ASSERT_TRUE(ran.outcome.has_value());
    EXPECT_EQ(ran.took, 2s);
  }
  {
    SCOPED_TRACE("reported 700 ms after the connection");
    // Replies first and reports later: a battery level after 700 ms and the version 100 ms after
    // that. The first change wakes the wait but must not end it.
    script->on_message = [](DeviceManagerCommand& m, const SharedDeviceState& state) {
      if (reply_to<command::EnsureConnectedIdle>(
              m, std::expected<std::optional<std::string>, QuorvelleError>(std::nullopt))) {
        // The state is passed as a parameter, which is copied into the coroutine's frame. A
        // capture would be lost with the temporary lambda at the first sleep.
        runtime::Runtime::current()->spawn_detached(
            [](SharedDeviceState state) -> boost::asio::awaitable<void> {
              co_await runtime::sleep(700ms);
              state.publish_modified([](DeviceState& s) { s.battery_level = 40; });
              co_await runtime::sleep(100ms);
              state.publish_modified([](DeviceState& s) { s.firmware_version = "2.4.1"; });
            }(state),
            "firmware report");
      }
    };
    auto ran = run("ensure_connected_idle");
    ASSERT_TRUE(ran.outcome.has_value());
    // 700 ms plus 100 ms: the wait ended with the version and not with the battery level or the
    // deadline.
    EXPECT_EQ(ran.took, 800ms);
  }
}

TEST_F(ConnectionCommandsTest, StartScanTakesANewGenerationAndAClampedTimeOutPerCall) {
  struct Seen {
    std::uint64_t generation;
    std::chrono::nanoseconds duration;
  };
  // Records what reached the actor, so generation and time-out are checked as sent.
  std::vector<Seen> seen;
  bool fail = false;
  script->on_message = [&seen, &fail](DeviceManagerCommand& m, const SharedDeviceState&) {
    auto* scan = std::get_if<command::StartScan>(&m.value);
    if (scan == nullptr) return;
    seen.push_back({scan->generation, scan->duration});
    if (fail) {
      (void)scan->reply.send(
          std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::BluetoothDisabled)));
    } else {
      (void)scan->reply.send(std::vector<DiscoveredDevice>{});
    }
  };
  (void)handle->next_scan_generation();  // some scan before: the counter is at 1
  // The last two lie above the limit and are both cut to 85 s; the largest 64-bit value shows that
  // the cut comes before the conversion. Zero is passed on as zero.
  const std::pair<json, std::chrono::nanoseconds> cases[] = {
      {json::object(), 10s},
      {json{{"timeoutSec", 0u}}, 0s},
      {json{{"timeoutSec", 30u}}, 30s},
      {json{{"timeoutSec", 120u}}, 85s},
      {json{{"timeoutSec", 18446744073709551615u}}, 85s},
  };
  // Starts at the counter's present value, so the first case expects 2 and the fifth 6.
  std::uint64_t generation = 1;
  for (const auto& [args, duration] : cases) {
    SCOPED_TRACE(args.dump());
    auto ran = run("start_scan", json{{"args", args}});
    ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
    EXPECT_EQ(ran.outcome->dump(), "[]");
    ASSERT_FALSE(seen.empty());
    // The expected number goes up with each case, so a generation that is skipped or reused shows
    // at once.
    EXPECT_EQ(seen.back().generation, ++generation);
    EXPECT_EQ(seen.back().duration, duration);
  }
  fail = true;
  auto failed = run("start_scan", json{{"args", json::object()}});
  EXPECT_FALSE(failed.outcome.has_value());
  fail = false;
  (void)run("start_scan", json{{"args", json::object()}});
  // The loop ended at 6, the failed scan took 7, and this one has to carry 8.
  EXPECT_EQ(seen.back().generation, generation + 2);  // the failed scan used up its generation
  // Unlike the reconnect commands, start_scan does not accept a payload without args.
  auto missing = run("start_scan", json::object());
  ASSERT_FALSE(missing.outcome.has_value());
  EXPECT_EQ(missing.outcome.error(), json("invalid args `args` for command `start_scan`: command "
                                          "start_scan missing required key args"));
}

// Scans for the requested time, reporting its findings as it goes, then answers them all.
boost::asio::awaitable<void> scan_for(command::StartScan scan,
                                      std::vector<DiscoveredDevice> found) {
  // The sink is taken out of the message, so this coroutine alone decides when the stream of
  // findings ends.
  auto sink = std::move(*scan.sink);
  for (const auto& device : found) {
    // Spreads the findings evenly with one gap more than there are devices: two findings in 85 s
    // come after about 28.3 s and 56.7 s.
    co_await runtime::sleep(scan.duration / (found.size() + 1));
    (void)co_await sink.send(device);
  }
  // The last gap brings the total to about the full scan time. The sink is released before the
  // answer, so the forwarder can finish and the command does not use up its drain limit.
  co_await runtime::sleep(scan.duration / (found.size() + 1));
  { auto release = std::move(sink); }
  (void)scan.reply.send(std::move(found));
}

TEST_F(ConnectionCommandsTest, ALongScanAnswersItsFindingsAfterTheirEventsWithinTheRequestLimit) {
  script->on_message = [](DeviceManagerCommand& m, const SharedDeviceState&) {
    if (auto* scan = std::get_if<command::StartScan>(&m.value)) {
      std::vector<DiscoveredDevice> found = {{"AA:01", "QV-01", -60},
                                             {"AA:02", std::nullopt, std::nullopt}};
      // The scan is moved into its own task, so the reply outlives the message and the handler
      // returns to the actor at once.
      runtime::Runtime::current()->spawn_detached(scan_for(std::move(*scan), std::move(found)),
                                                  "scan");
    }
  };
  auto ran = run("start_scan", json{{"args", json{{"timeoutSec", 120u}}}});
  ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
  // Dividing 85 s by three drops a fraction of a nanosecond per gap, so the total falls just short
  // of 85 s; hence a range and not an exact value.
  EXPECT_GT(ran.took, 84s);
  EXPECT_LE(ran.took, 85s);
  // The 120 s asked for would pass the request limit; cut to 85 s, the scan answers before the
  // limit strikes.
  EXPECT_FALSE(logs.contains("[ipc_timeout]"));
  EXPECT_EQ(ran.outcome->dump(),
            R"([{"id":"AA:01","name":"QV-01","rssi":-60},{"id":"AA:02","name":null,"rssi":null}])");
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].name, "quorvelle:device_discovered");
  EXPECT_EQ((*events)[0].payload, json::parse(R"({"id":"AA:01","name":"QV-01","rssi":-60})"));
  EXPECT_EQ((*events)[1].payload, json::parse(R"({"id":"AA:02","name":null,"rssi":null})"));
  // The last event has to carry an earlier time than the answer, so the UI sees every finding
  // before the list.
  EXPECT_LT((*events)[1].at, ran.answered_at);
}

TEST_F(ConnectionCommandsTest, GetStateAnswersFromThePublishedStateWhileTheActorIsBusy) {
  script->on_message = [this](DeviceManagerCommand& m, const SharedDeviceState& state) {
    if (std::holds_alternative<command::StartScan>(m.value)) {
      state.publish_modified(
          [](DeviceState& s) { s.connection_state = {ConnectionKind::Scanning}; });
      // Moving the message into `held` keeps its reply open, so the scan command stays unanswered
      // while the actor goes on to its next message.
      script->held.push_back(std::move(m));  // scanning for a long time
    } else {
      (void)reply_to<command::ForgetDevice>(m, std::expected<void, QuorvelleError>());
    }
  };
  // Started as a task of its own, because running it to its answer would block the test. The
  // shared pointer is a parameter and keeps the call alive in the coroutine's frame.
  auto scanning =
      rt.spawn([](std::shared_ptr<DeviceCall> call) -> boost::asio::awaitable<CommandOutcome> {
        co_return co_await start_scan(*call);
      }(std::make_shared<DeviceCall>(make_call("start_scan",
                                                    json{{"args", json{{"timeoutSec", 60u}}}}))));
  // Lets the scan command run until the actor has published the scanning state; without this step
  // get_state could still read the state from before.
  rt.block_on(runtime::sleep(1s));
  auto ran = run("get_state");
  ASSERT_TRUE(ran.outcome.has_value());
  EXPECT_EQ(ran.outcome->dump(), R"({"type":"scanning"})");
  // No virtual time passes, so get_state did not wait for the unanswered scan.
  EXPECT_EQ(ran.took, 0s);
  // Stops the waiting command before its held message, and the reply in it, is dropped.
  scanning.abort();
  script->held.clear();
  auto forgotten = run("forget_device");
  ASSERT_TRUE(forgotten.outcome.has_value());
  // A successful forget has no content, so its answer is the JSON value null.
  EXPECT_EQ(forgotten.outcome->dump(), "null");
}

}  // namespace
}  // namespace tavio::quorvelle
