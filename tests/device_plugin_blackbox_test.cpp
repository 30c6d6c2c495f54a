// The device plugin in the real program: `tavio --headless` with the simulated Bluetooth LE
// recorder (TAVIO_SIM_RECORDER) and a simulated mount table (TAVIO_SIM_MOUNTS), driven call by
// call: scan, a refused and an accepted code, the state events, battery, reconnect, forget;
// get_state during a scan; calls sent back to back; a kill in the middle and a restart.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"
#include "testing/temp_dir.h"
#include "testing/time_bounds.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;

constexpr const char* kPluginRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kPluginCode = "BLACKBOXCODE0001";

class DevicePluginBlackBox : public ::testing::Test {
 protected:
  tavio::testing::TempDir dir;
  fs::path recorder = dir.write_file("recorder.json", json{{"id", kPluginRecorderId},
                                                           {"name", "Quorvelle-0001"},
                                                           {"binding_code", kPluginCode},
                                                           {"battery", 64},
                                                           {"firmware", "2.3.4"}}
                                                          .dump());

  std::unique_ptr<HeadlessDriver> start() {
    return std::make_unique<HeadlessDriver>(
        tavio::testing::HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                                {"TAVIO_SIM_RECORDER", recorder.string()},
                                                {"TAVIO_SIM_MOUNTS", (dir / "mounts").string()},
                                                {"TAVIO_LOG", "info,shell::headless::answers=debug"}}});
  }

  // Replaced in one step, so the program never reads half a table.
  void write_mounts(const std::string& text) {
    const auto staged = dir.write_file("mounts.new", text);
    fs::rename(staged, dir / "mounts");
  }

  static json with_args(json args) { return json{{"args", std::move(args)}}; }
  static std::string cmd(const std::string& command) { return "plugin:quorvelle|" + command; }

  // Waits for a state_changed event of the given type, skipping the others.
  static json wait_state(HeadlessDriver& tavio, const std::string& type,
                         std::chrono::milliseconds deadline = 15s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      json state = tavio.wait_event("quorvelle:state_changed", 1s);
      if (state.is_object() && state.value("type", "") == type) return state;
    }
    return nullptr;
  }

  // Where in the output the first line matching `match` is; -1 when none is.
  template <typename Match>
  static long position(const HeadlessDriver& tavio, Match match) {
    const auto lines = tavio.output_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].is_object() && match(lines[i])) return static_cast<long>(i);
    }
    return -1;
  }
};

TEST_F(DevicePluginBlackBox, ScanConnectReadReconnectAndForgetTheRecorder) {
  auto tavio = start();
  EXPECT_EQ(tavio->wait_event("quorvelle:state_changed"),
            json::parse(R"({"type":"disconnected"})"));

  // Each finding is an event before it is part of the answer.
  const json scan = tavio->call(cmd("start_scan"), with_args({{"timeoutSec", 2}}), 20s);
  ASSERT_TRUE(scan.contains("ok")) << scan;
  ASSERT_EQ(scan["ok"].size(), 1u) << scan;
  EXPECT_EQ(scan["ok"][0]["id"], kPluginRecorderId);
  EXPECT_EQ(scan["ok"][0]["name"], "Quorvelle-0001");
  const json found = tavio->wait_event("quorvelle:device_discovered");
  EXPECT_EQ(found["id"], kPluginRecorderId);
  const long event_at = position(*tavio, [](const json& line) {
    return line.value("event", "") == "quorvelle:device_discovered";
  });
  const long answer_at = position(*tavio, [&scan](const json& line) {
    return line.contains("id") && line["id"] == scan["id"];
  });
  EXPECT_GE(event_at, 0);
  EXPECT_LT(event_at, answer_at);

  // A refused code: the device's own refusal, nothing stored to retry with.
  json refused = tavio->call(
      cmd("connect"),
      with_args({{"deviceId", kPluginRecorderId}, {"bindingCode", "WRONGWRONGWRONG1"}}), 60s);
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_EQ(refused["err"]["error_code"], "QUORVELLE_BINDING_CODE_MISMATCH") << refused;

  const json connected =
      tavio->call(cmd("connect"),
                  with_args({{"deviceId", kPluginRecorderId}, {"bindingCode", kPluginCode}}), 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
  EXPECT_EQ(connected["ok"], (json{{"confirmedBindingCode", kPluginCode}}));
  // The firmware version comes with the connection or shortly after it.
  json state = wait_state(*tavio, "connected");
  while (state.is_object() && state["firmwareVersion"].is_null())
    state = wait_state(*tavio, "connected", 5s);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["deviceId"], kPluginRecorderId);
  EXPECT_EQ(state["firmwareVersion"], "2.3.4");

  EXPECT_EQ(tavio->call(cmd("get_battery_info"), json::object(), 30s)["ok"],
            (json{{"batteryPercent", 64}}));
  const json bluetooth = tavio->call(cmd("check_bluetooth"), json::object(), 30s);
  EXPECT_EQ(bluetooth["ok"]["available"], true) << bluetooth;
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "connected");

  // The UI sent no code, so none comes back.
  const json reconnected = tavio->call(cmd("force_reconnect"), json::object(), 60s);
  ASSERT_TRUE(reconnected.contains("ok")) << reconnected;
  EXPECT_EQ(reconnected["ok"], (json{{"confirmedBindingCode", nullptr}}));
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "connected");

  const json forgotten = tavio->call(cmd("forget_device"), json::object(), 30s);
  EXPECT_EQ(forgotten, (json{{"id", forgotten["id"]}, {"ok", nullptr}}));
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "disconnected");
  // Disconnecting a recorder that is gone already is not an error.
  json idle = tavio->call(cmd("disconnect"), json::object(), 30s);
  EXPECT_TRUE(idle.contains("ok")) << idle;

  // With the recorder forgotten, a command that needs it says so.
  const json later = tavio->call(cmd("get_storage_info"), json::object(), 30s);
  EXPECT_EQ(later["err"], (json{{"message", "connection error: NOT_CONNECTED"},
                                {"error_code", "QUORVELLE_CONNECTION_ERROR"}}));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DevicePluginBlackBox, GetStateAnswersWhileAScanKeepsTheDeviceManagerBusy) {
  auto tavio = start();
  tavio->send_raw(
      json{{"id", "scan"}, {"cmd", cmd("start_scan")}, {"args", with_args({{"timeoutSec", 20}})}}
          .dump());
  ASSERT_TRUE(wait_state(*tavio, "scanning").is_object());
  const json state = tavio->call(cmd("get_state"));
  EXPECT_EQ(state["ok"], json::parse(R"({"type":"scanning"})"));
  // At once, on the program's own clock; a get_state in line behind the scan would take 20 s.
  const auto answered_in = tavio->answered_in(state["id"]);
  ASSERT_TRUE(answered_in.has_value()) << tavio->stderr_text();
  EXPECT_LT(*answered_in, 1s);
  // A stop while the scan runs ends it early; the scan still answers. The stop does not wait in
  // line for the scan's answer, only for its message.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(tavio->call(cmd("stop_scan"), json::object(), 30s).contains("ok"));
  EXPECT_TRUE(tavio->wait_answer("scan", 30s).contains("ok"));
  // A guard: a stop that waited for the scan's time-out would end 20 s in; the scan's answer
  // itself may wait a second for its findings to reach the UI.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, tavio::testing::hang_bound(1s));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DevicePluginBlackBox, UsbVolumeEventsReachTheUi) {
  fs::create_directories(dir / "stick/RECORD/REC");
  const auto stick = (dir / "stick").string();
  auto tavio = start();
  write_mounts("/dev/sdb1 " + stick + " vfat rw,x-removable 0 0\n");
  EXPECT_EQ(tavio->wait_event("quorvelle:usb_volume_mounted", 30s), (json{{"mountPath", stick}}));
  fs::remove(dir / "mounts");
  EXPECT_EQ(tavio->wait_event("quorvelle:usb_volume_unmounted", 30s), (json{{"mountPath", stick}}));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DevicePluginBlackBox, CallsBackToBackAndAKillInTheMiddleLeaveTheNextRunWhole) {
  {
    auto tavio = start();
    // Sent without waiting for any answer: each is answered, in the device manager's order.
    const json calls[] = {
        {{"id", "s1"}, {"cmd", cmd("get_state")}, {"args", json::object()}},
        {{"id", "s2"}, {"cmd", cmd("start_scan")}, {"args", with_args({{"timeoutSec", 1}})}},
        {{"id", "s3"},
         {"cmd", cmd("connect")},
         {"args", with_args({{"deviceId", kPluginRecorderId}, {"bindingCode", kPluginCode}})}},
        {{"id", "s4"}, {"cmd", cmd("get_battery_info")}, {"args", json::object()}},
        {{"id", "s5"}, {"cmd", cmd("Get_state")}, {"args", json::object()}},
        {{"id", "s6"}, {"cmd", cmd("connect")}, {"args", json::object()}},
    };
    for (const auto& call : calls) tavio->send_raw(call.dump());
    EXPECT_TRUE(tavio->wait_answer("s1").contains("ok"));
    EXPECT_TRUE(tavio->wait_answer("s2", 30s).contains("ok"));
    const json connected = tavio->wait_answer("s3", 60s);
    EXPECT_EQ(connected["ok"], (json{{"confirmedBindingCode", kPluginCode}})) << connected;
    // Sent after the connect, the battery query is served after it.
    json battery = tavio->wait_answer("s4", 30s);
    EXPECT_EQ(battery["ok"], (json{{"batteryPercent", 64}})) << battery;
    EXPECT_EQ(tavio->call(cmd("get_battery_info"), json::object(), 30s)["ok"],
              (json{{"batteryPercent", 64}}));
    EXPECT_TRUE(tavio->wait_answer("s5").contains("err"));  // not a command of the plugin
    const json no_args = tavio->wait_answer("s6");
    EXPECT_EQ(
        no_args["err"],
        "invalid args `args` for command `connect`: command connect missing required key args");

    // Killed while a scan is running.
    tavio->send_raw(
        json{{"id", "k1"}, {"cmd", cmd("start_scan")}, {"args", with_args({{"timeoutSec", 5}})}}
            .dump());
    ASSERT_TRUE(wait_state(*tavio, "scanning").is_object());
  }  // the driver kills the program
  auto tavio = start();
  EXPECT_EQ(tavio->wait_event("quorvelle:state_changed"),
            json::parse(R"({"type":"disconnected"})"));
  const json scan = tavio->call(cmd("start_scan"), with_args({{"timeoutSec", 1}}), 20s);
  ASSERT_TRUE(scan.contains("ok")) << scan;
  const json connected =
      tavio->call(cmd("connect"),
                  with_args({{"deviceId", kPluginRecorderId}, {"bindingCode", kPluginCode}}), 60s);
  EXPECT_EQ(connected["ok"], (json{{"confirmedBindingCode", kPluginCode}})) << connected;
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DevicePluginBlackBox, StopScanWhileConnectedLeavesTheLinkAsItIs) {
  auto tavio = start();
  const json connected =
      tavio->call(cmd("connect"),
                  with_args({{"deviceId", kPluginRecorderId}, {"bindingCode", kPluginCode}}), 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
  ASSERT_TRUE(wait_state(*tavio, "connected").is_object());
  const auto events_before = tavio->output_lines().size();

  EXPECT_TRUE(tavio->call(cmd("stop_scan"), json::object(), 30s).contains("ok"));
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "connected");
  // Still connected, so connect-if-idle leaves the link alone.
  json idle = tavio->call(cmd("ensure_connected_idle"), json::object(), 60s);
  EXPECT_EQ(idle["ok"], (json{{"confirmedBindingCode", nullptr}})) << idle;
  EXPECT_EQ(tavio->call(cmd("get_battery_info"), json::object(), 30s)["ok"],
            (json{{"batteryPercent", 64}}));
  const auto lines = tavio->output_lines();
  for (std::size_t i = events_before; i < lines.size(); ++i) {
    if (lines[i].is_object() && lines[i].value("event", "") == "quorvelle:state_changed") {
      EXPECT_EQ(lines[i]["payload"]["type"], "connected") << lines[i];
    }
  }
  EXPECT_EQ(tavio->stderr_text().find("closing the previous link"), std::string::npos);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DevicePluginBlackBox, AConnectToAnUnknownRecorderFailsWithItsId) {
  auto tavio = start();
  const json connected =
      tavio->call(cmd("connect"),
                  with_args({{"deviceId", kPluginRecorderId}, {"bindingCode", kPluginCode}}), 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
  json other = tavio->call(
      cmd("connect"),
      with_args({{"deviceId", "AA:BB:CC:DD:EE:FF"}, {"deviceName", "Other-Recorder"}}), 120s);
  EXPECT_EQ(other["err"], (json{{"message", "device not found: AA:BB:CC:DD:EE:FF"},
                                {"error_code", "QUORVELLE_DEVICE_NOT_FOUND"}}))
      << other;
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DevicePluginBlackBox, AHugeDeviceIdIsRefusedAtOnceAndNotLogged) {
  auto tavio = start();
  const std::string huge(5 * 1024 * 1024, 'F');
  // Reading the line is one parse of 5 MB of JSON: about a second of a core in a sanitizer
  // build, and many on a busy machine's share of one, so it is held to the call's deadline only.
  // The refusal is the program's promise, on its own clock; a connect that tried the id would
  // log it and wait for the link.
  json refused = tavio->call(cmd("connect"), with_args({{"deviceId", huge}}), 30s);
  const auto answered_in = tavio->answered_in(refused["id"]);
  ASSERT_TRUE(answered_in.has_value()) << tavio->stderr_text().substr(0, 4096);
  EXPECT_LT(*answered_in, 1s);
  EXPECT_EQ(refused["err"], (json{{"message", "invalid argument: deviceId longer than 256 bytes"},
                                  {"error_code", "QUORVELLE_INVALID_ARGUMENT"}}))
      << refused.dump().substr(0, 300);
  // The program goes on serving.
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "disconnected");
  const auto exit = tavio->finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_LT(exit.stderr_text.size(), 256u * 1024u);
  EXPECT_EQ(exit.stderr_text.find(std::string(300, 'F')), std::string::npos);
}

}  // namespace
