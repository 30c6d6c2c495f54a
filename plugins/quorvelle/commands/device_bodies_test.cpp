// The command pattern and the thin device commands against a stand-in actor on virtual time.
#include "plugins/quorvelle/commands/device_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "plugins/quorvelle/commands/command_fixture_for_test.h"
#include "plugins/quorvelle/quorvelle_plugin.h"
#include "shell/call.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::reply_to;

class DeviceBodiesTest : public test::CommandFixture {};

// Answers the held untimed requests once `delay` has passed.
boost::asio::awaitable<void> answer_held_after(std::shared_ptr<test::ActorScript> script,
                                               runtime::Duration delay) {
  co_await runtime::sleep(delay);
  for (auto& held : script->held) {
    (void)(reply_to<command::GetBatteryInfo>(held,
                                             std::expected<std::uint8_t, QuorvelleError>(80)) ||
           reply_to<command::StopRecording>(
               held, std::expected<command::StoppedRecording, QuorvelleError>(
                         command::StoppedRecording{"S1", std::nullopt, true})));
  }
}

TEST_F(DeviceBodiesTest, EachThinCommandAnswersTheActorsReplyInItsOwnForm) {
  script->on_message = [](DeviceManagerCommand& m, const SharedDeviceState&) {
    (void)(reply_to<command::Disconnect>(m, std::expected<void, QuorvelleError>()) ||
           reply_to<command::StopScan>(m, std::expected<void, QuorvelleError>()) ||
           reply_to<command::CheckBluetooth>(m, std::expected<BluetoothStatusDto, QuorvelleError>(
                                                    BluetoothStatusDto{true, "granted"})) ||
           reply_to<command::GetBatteryInfo>(m, std::expected<std::uint8_t, QuorvelleError>(57)) ||
           reply_to<command::StopRecording>(
               m, std::expected<command::StoppedRecording, QuorvelleError>(
                      command::StoppedRecording{"S-7", std::nullopt, true})));
  };
  struct Case {
    const char* command;
    const char* message;
    std::string answer;  // the JSON text, in its key order
  };
  const Case cases[] = {
      {"disconnect", "Disconnect", "null"},
      {"stop_scan", "StopScan", "null"},
      {"check_bluetooth", "CheckBluetooth", R"({"available":true,"permissionStatus":"granted"})"},
      {"get_battery_info", "GetBatteryInfo", R"({"batteryPercent":57})"},
      {"stop_recording", "StopRecording", R"("S-7")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    script->received.clear();
    // Arguments are not read: whatever the UI sends, the command asks the actor.
    auto ran = run(c.command, json{{"args", json{{"ignored", 1}}}});
    ASSERT_TRUE(ran.outcome.has_value()) << ran.outcome.error();
    EXPECT_EQ(ran.outcome->dump(), c.answer);
    EXPECT_EQ(script->received, std::vector<std::string>{c.message});
  }
}

TEST_F(DeviceBodiesTest, AnActorRefusalReachesTheUiAsItsErrorObject) {
  const auto refusal = QuorvelleError::connection("NOT_CONNECTED");
  script->on_message = [&refusal](DeviceManagerCommand& m, const SharedDeviceState&) {
    std::visit(
        [&refusal](auto& message) {
          if constexpr (requires { message.reply.send(std::unexpected(refusal)); }) {
            (void)message.reply.send(std::unexpected(refusal));
          }
        },
        m.value);
  };
  for (const char* name : {"disconnect", "check_bluetooth", "get_battery_info", "stop_scan",
                           "stop_recording", "forget_device", "start_scan"}) {
    SCOPED_TRACE(name);
    auto ran = run(name, json{{"args", json::object()}});
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error(), error_object(refusal));
  }
}

// Every command that reaches the actor, with its operation name when its wait is bounded.
struct PatternCase {
  const char* command;
  json payload;
  const char* op;  // nullptr: untimed
};

std::vector<PatternCase> pattern_cases() {
  const json no_args = json::object();
  return {
      {"disconnect", no_args, "disconnect"},
      {"check_bluetooth", no_args, "check_bluetooth"},
      {"stop_scan", no_args, "scan_stop"},
      {"forget_device", no_args, "forget_device"},
      {"start_scan", json{{"args", json{{"timeoutSec", 5u}}}}, "scan_start"},
      {"connect", json{{"args", json{{"deviceId", "D1:00:00:00:00:01"}}}}, "connect"},
      {"ensure_connected_idle", no_args, "ensure_connected_idle"},
      {"force_reconnect", no_args, "force_reconnect"},
      {"get_battery_info", no_args, nullptr},
      {"stop_recording", no_args, nullptr},
  };
}

TEST_F(DeviceBodiesTest, AnActorThatDropsTheRequestGivesActorClosed) {
  script->on_message = [](DeviceManagerCommand&, const SharedDeviceState&) {
  };  // dropped unanswered
  for (const auto& c : pattern_cases()) {
    SCOPED_TRACE(c.command);
    auto ran = run(c.command, c.payload);
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(
        ran.outcome.error(),
        json::parse(
            R"({"message":"internal error: DEVICE_MANAGER_ACTOR_CLOSED","error_code":"QUORVELLE_INTERNAL"})"));
    EXPECT_LT(ran.took, 1s);
  }
}

boost::asio::awaitable<void> ends_at_once(ActorQueueReceiver) { co_return; }

TEST_F(DeviceBodiesTest, AfterTheSupervisorGaveUpEveryCommandButGetStateGivesActorClosed) {
  auto [processor, processor_queue] = StreamProcessorHandle::channel(4);
  ActorEntry dying = [](runtime::Runtime& rt, ActorQueueReceiver queue, ActorQueueSender,
                        ActorContext) { return rt.spawn(ends_at_once(std::move(queue))); };
  handle = std::make_shared<DeviceManagerHandle>(
      DeviceManagerHandle::spawn_with_actor_for_test(rt, processor, std::move(dying)));
  rt.block_on(runtime::sleep(300s));
  ASSERT_TRUE(logs.contains("restart budget (5) exhausted"));
  for (const auto& c : pattern_cases()) {
    SCOPED_TRACE(c.command);
    auto ran = run(c.command, c.payload);
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error()["message"], "internal error: DEVICE_MANAGER_ACTOR_CLOSED");
  }
  auto state = run("get_state");
  ASSERT_TRUE(state.outcome.has_value());
  // It still reads the published state: the service has failed for good.
  EXPECT_EQ((*state.outcome)["type"], "error");
  EXPECT_EQ((*state.outcome)["message"], "QUORVELLE_SERVICE_PERMANENTLY_FAILED")
      << state.outcome->dump();
}

TEST_F(DeviceBodiesTest, BoundedCommandsGiveUpAt90sWithOneTimeoutLineAndUntimedOnesWait) {
  script->on_message = [this](DeviceManagerCommand& m, const SharedDeviceState&) {
    script->held.push_back(std::move(m));
  };
  for (const auto& c : pattern_cases()) {
    SCOPED_TRACE(c.command);
    logs.clear();
    if (c.op == nullptr) {
      // The held request is answered after five minutes; the command is still waiting.
      rt.spawn_detached(answer_held_after(script, 300s), "late reply");
      auto ran = run(c.command, c.payload);
      EXPECT_TRUE(ran.outcome.has_value());
      EXPECT_EQ(ran.took, 300s);
      EXPECT_FALSE(logs.contains("[ipc_timeout]"));
    } else {
      auto ran = run(c.command, c.payload);
      ASSERT_FALSE(ran.outcome.has_value());
      EXPECT_EQ(ran.outcome.error()["message"],
                "internal error: DEVICE_MANAGER_ACTOR_UNRESPONSIVE");
      EXPECT_EQ(ran.took, 90s);
      const std::string line = std::string("[ipc_timeout] actor unresponsive for op=") + c.op +
                               " after 90s — actor task likely wedged on a sync syscall";
      int lines = 0;
      for (const auto& record : logs.records()) {
        if (record.message.find("[ipc_timeout]") == std::string::npos) continue;
        ++lines;
        EXPECT_EQ(record.message, line);
        EXPECT_EQ(record.level, log::Level::error);
      }
      EXPECT_EQ(lines, 1);
    }
    script->held.clear();
  }
}

TEST_F(DeviceBodiesTest, StopScanMarksTheLatestScanStoppedBeforeTheActorReachesIt) {
  (void)handle->next_scan_generation();
  (void)handle->next_scan_generation();
  script->on_message = [this](DeviceManagerCommand& m, const SharedDeviceState&) {
    // The actor is busy: the message waits unanswered.
    script->held.push_back(std::move(m));
  };
  auto ran = run("stop_scan");
  EXPECT_EQ(handle->stopped_scan_generation(), 2u);
  ASSERT_FALSE(ran.outcome.has_value());
  EXPECT_EQ(ran.outcome.error()["message"], "internal error: DEVICE_MANAGER_ACTOR_UNRESPONSIVE");
  EXPECT_TRUE(logs.contains("op=scan_stop after 90s"));
}

TEST_F(DeviceBodiesTest, WithoutAManagedHandleTheCallIsRejectedBeforeAnyDeviceWork) {
  handle.reset();
  for (const char* name : {"disconnect", "get_state", "connect", "start_scan"}) {
    SCOPED_TRACE(name);
    auto ran = run(name, json{{"args", json{{"deviceId", "D1:00:00:00:00:01"}}}});
    ASSERT_FALSE(ran.outcome.has_value());
    EXPECT_EQ(ran.outcome.error(),
              json(std::string("state not managed for field `manager` on command `") + name + "`"));
  }
}

TEST(QuorvellePluginFrame, RegistersTheTwentySixNamesAndHandlesNoVariantOfThem) {
  auto plugin = quorvelle_plugin_init();
  std::vector<std::string> names = plugin->command_names();
  std::ranges::sort(names);
  std::vector<std::string> expected = {"connect",
                                       "disconnect",
                                       "start_scan",
                                       "stop_scan",
                                       "get_state",
                                       "force_reconnect",
                                       "ensure_connected_idle",
                                       "forget_device",
                                       "check_bluetooth",
                                       "get_battery_info",
                                       "start_recording",
                                       "pause_recording",
                                       "resume_recording",
                                       "stop_recording",
                                       "sync_files",
                                       "delete_recordings",
                                       "get_pending_recordings",
                                       "get_storage_info",
                                       "set_usb_mode",
                                       "get_usb_mode",
                                       "start_firmware_update",
                                       "cancel_firmware_update",
                                       "check_network",
                                       "open_bluetooth_settings",
                                       "open_bluetooth_privacy_settings",
                                       "open_network_settings"};
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
  // Not handled: the shell answers such a call as an unknown command.
  for (const char* variant : {"Connect", "get_State", "connect ", "get_stat", "start_scans", ""}) {
    shell::Call call;
    call.command = variant;
    EXPECT_FALSE(plugin->on_command(call)) << variant;
  }
}

}  // namespace
}  // namespace tavio::quorvelle
