// The device road of the real program on its BlueZ backend: `tavio --headless` outside the
// simulation, its system bus a dbus-daemon of the test's own where this test process serves the
// fake BlueZ with the recorder emulator behind it. Scan, a refused and an accepted code,
// battery, state, the list and a download of two recordings into the offline cache, a link the
// recorder drops (the program announces it and reconnects), a forced reconnect, a disconnect
// and forgetting.
// The keychain is a Secret Service of the test's own on that bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "testing/bluez/recorder_on_bluez.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;
namespace recorder = tavio::testing::recorder;
namespace bluez = tavio::testing::bluez;

constexpr const char* kBluezRecorderId = "C0:FF:EE:00:00:53";
constexpr const char* kBluezCode = "BLUEZCODE0000053";

const char* kBluezDescription = R"({"id": "C0:FF:EE:00:00:53", "name": "Quorvelle-0053",
    "binding_code": "BLUEZCODE0000053", "battery": 71, "firmware": "2.3.5",
    "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 1, "encrypted": false},
              {"directory": "20240105", "name": "REC0002.wav", "seconds": 1, "encrypted": true}]})";

std::string cmd(const char* command) { return std::string("plugin:quorvelle|") + command; }
json with_args(json args) { return json{{"args", std::move(args)}}; }

class BluezBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto file = dir.write_file("recorder.json", kBluezDescription);
    auto loaded = recorder::load_recorder_description(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    description = *loaded;
    auto started = bluez::RecorderOnBluez::start(rt, description);
    if (!started && started.error().skip) GTEST_SKIP() << started.error().why;
    ASSERT_TRUE(started.has_value()) << started.error().why;
    on_bluez = std::move(*started);
  }

  std::unique_ptr<HeadlessDriver> start() {
    return std::make_unique<HeadlessDriver>(on_bluez.program_options());
  }

  // Waits for a state_changed event of the given type, skipping the others.
  static json wait_state(HeadlessDriver& tavio, const std::string& type,
                         std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      json state = tavio.wait_event("quorvelle:state_changed", 1s);
      if (state.is_object() && state.value("type", "") == type) return state;
    }
    return nullptr;
  }

  // The fake BlueZ runs the emulator's replies on this run time; it outlives both.
  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{.worker_threads = 1}};
  tavio::testing::TempDir dir;
  recorder::RecorderDescription description;
  bluez::RecorderOnBluez on_bluez;
};

TEST_F(BluezBlackBox, TheWholeDeviceRoadRunsOnTheBluezBackend) {
  auto tavio = start();
  EXPECT_EQ(tavio->wait_event("quorvelle:state_changed"),
            json::parse(R"({"type":"disconnected"})"));
  const json bluetooth = tavio->call(cmd("check_bluetooth"), json::object(), 30s);
  EXPECT_EQ(bluetooth["ok"]["available"], true) << bluetooth << tavio->stderr_text();

  const json scan = tavio->call(cmd("start_scan"), with_args({{"timeoutSec", 2}}), 30s);
  ASSERT_TRUE(scan.contains("ok")) << scan << tavio->stderr_text();
  ASSERT_EQ(scan["ok"].size(), 1u) << scan;
  EXPECT_EQ(scan["ok"][0]["id"], kBluezRecorderId);
  EXPECT_EQ(scan["ok"][0]["name"], "Quorvelle-0053");
  EXPECT_EQ(tavio->wait_event("quorvelle:device_discovered")["id"], kBluezRecorderId);
  EXPECT_GE(on_bluez.fake->count("StartDiscovery"), 1u);
  EXPECT_EQ(on_bluez.fake->discovery_transport(), "le");
  EXPECT_FALSE(on_bluez.fake->discovering());

  const json refused = tavio->call(
      cmd("connect"),
      with_args({{"deviceId", kBluezRecorderId}, {"bindingCode", "WRONGWRONGWRONG1"}}), 60s);
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_EQ(refused["err"]["error_code"], "QUORVELLE_BINDING_CODE_MISMATCH") << refused;

  const json connected =
      tavio->call(cmd("connect"),
                  with_args({{"deviceId", kBluezRecorderId}, {"bindingCode", kBluezCode}}), 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected << tavio->stderr_text();
  EXPECT_EQ(connected["ok"], (json{{"confirmedBindingCode", kBluezCode}}));
  EXPECT_TRUE(on_bluez.fake->connected(kBluezRecorderId));
  EXPECT_EQ(tavio->call(cmd("get_battery_info"), json::object(), 30s)["ok"],
            (json{{"batteryPercent", 71}}));
  const json state = tavio->call(cmd("get_state"), json::object(), 30s)["ok"];
  EXPECT_EQ(state["type"], "connected") << state;
  EXPECT_EQ(state["deviceId"], kBluezRecorderId) << state;
  EXPECT_EQ(state["firmwareVersion"], "2.3.5") << state;

  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"},
                                     {"dir":"20240105","name":"REC0002.wav"}])");
  EXPECT_EQ(tavio->call(cmd("get_pending_recordings"), json::object(), 30s)["ok"], files);
  const json synced = tavio->call(cmd("sync_files"), with_args({{"files", files}}), 120s);
  EXPECT_EQ(synced["ok"], json()) << synced;
  const json completed = tavio->wait_event("quorvelle:sync_completed", 10s);
  EXPECT_EQ(completed.value("fileCount", 0), 2) << completed;
  const fs::path cache =
      tavio->home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle/offline-cache";
  const std::vector<fs::path> written = {cache / "20240105_REC0001.mp3",
                                         cache / "20240105_REC0002.wav.mp3"};
  EXPECT_EQ(completed["localFiles"], (json{written[0].string(), written[1].string()}));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto& stored = description.files[i].stored;
    EXPECT_EQ(tavio::testing::read_file(written[i]), std::string(stored.begin(), stored.end()))
        << written[i];
  }

  // The recorder drops the link: BlueZ says Connected false, the program announces the loss and
  // finds its way back on its own.
  const std::size_t connects_before = on_bluez.fake->count("Connect");
  on_bluez.emulator->end_link(tavio::platform::ble::sim::LinkEnd::disconnected);
  EXPECT_TRUE(wait_state(*tavio, "reconnecting").is_object()) << tavio->stderr_text();
  const json back = wait_state(*tavio, "connected", 60s);
  ASSERT_TRUE(back.is_object()) << tavio->stderr_text();
  EXPECT_EQ(back["deviceId"], kBluezRecorderId);
  EXPECT_GT(on_bluez.fake->count("Connect"), connects_before);
  EXPECT_TRUE(on_bluez.fake->connected(kBluezRecorderId));
  EXPECT_EQ(tavio->call(cmd("get_battery_info"), json::object(), 30s)["ok"],
            (json{{"batteryPercent", 71}}));

  const json reconnected = tavio->call(cmd("force_reconnect"), json::object(), 60s);
  EXPECT_EQ(reconnected["ok"], (json{{"confirmedBindingCode", nullptr}})) << reconnected;
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "connected");

  // A disconnect lets go of the link through BlueZ (in the background): notifications stopped,
  // the device disconnected.
  const std::size_t calls_before = on_bluez.fake->calls().size();
  EXPECT_TRUE(tavio->call(cmd("disconnect"), json::object(), 30s).contains("ok"));
  EXPECT_TRUE(
      tavio::testing::eventually([&] { return !on_bluez.fake->connected(kBluezRecorderId); }, 10s));
  const auto calls = on_bluez.fake->calls();
  const std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(calls_before),
                                       calls.end());
  const auto called = [&after](std::string_view method) {
    return std::any_of(after.begin(), after.end(),
                       [method](const std::string& call) { return call.starts_with(method); });
  };
  EXPECT_TRUE(called("StopNotify ")) << json(after);
  EXPECT_TRUE(called("Disconnect dev_C0_FF_EE_00_00_53")) << json(after);
  EXPECT_EQ(tavio->call(cmd("get_state"))["ok"]["type"], "disconnected");
  EXPECT_TRUE(tavio->call(cmd("forget_device"), json::object(), 30s).contains("ok"));
  const auto exit = tavio->finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

TEST_F(BluezBlackBox, WithoutBluezOnTheSystemBusTheProgramHasNoRadio) {
  on_bluez.fake.reset();  // the bus stays, nobody owns org.bluez on it
  auto tavio = start();
  const json bluetooth = tavio->call(cmd("check_bluetooth"), json::object(), 30s);
  EXPECT_EQ(bluetooth["ok"]["available"], false) << bluetooth;
  const json scan = tavio->call(cmd("start_scan"), with_args({{"timeoutSec", 1}}), 30s);
  EXPECT_EQ(scan["err"], (json{{"error_code", "QUORVELLE_BLUETOOTH_ERROR"},
                               {"message", "bluetooth error: NO_BLE_ADAPTER_FOUND"}}))
      << scan;
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

}  // namespace
