// A download that holds the device manager for well over three heartbeats, in the real program
// against the recorder emulator (TAVIO_PLATFORM=sim, TAVIO_SIM_RECORDER): the download completes
// whole, the device manager is never taken for wedged, the published state keeps answering at
// once, and a question asked meanwhile waits its turn and is answered after it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/temp_dir.h"

// Named: the black-box tests are built as one unit, and their file-local helpers share names.
namespace long_download_blackbox {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:08";
constexpr const char* kCode = "0123456789abcdef";

// Ten minutes of encrypted audio (about 2.4 MB) at 180 bytes every 8 ms (22.5 KB/s): over 100 s
// of transfer on the link.
const char* kDescription = R"({"id": "C0:FF:EE:00:00:08", "name": "Quorvelle-0008",
    "binding_code": "0123456789abcdef", "battery": 71,
    "frame_bytes": 180, "frame_interval_us": 8000,
    "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 600,
               "encrypted": true}]})";

std::string plugin(const char* command) { return std::string("plugin:quorvelle|") + command; }

TEST(LongDownloadBlackBox, ADownloadOfMinutesKeepsTheDeviceManagerAndTheStateAnswers) {
  tavio::testing::TempDir dir;
  const auto description = dir.write_file("recorder.json", kDescription);
  auto recorder = tavio::testing::recorder::load_recorder_description(description);
  ASSERT_TRUE(recorder.has_value()) << recorder.error();
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"},
                                {"TAVIO_SIM_RECORDER", description.string()},
                                {"TAVIO_LOG", "info,shell::headless::answers=debug"}}});

  const json found = tavio.call(plugin("start_scan"), {{"args", {{"timeoutSec", 2}}}}, 30s);
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  const json connected = tavio.call(
      plugin("connect"), {{"args", {{"deviceId", kRecorderId}, {"bindingCode", kCode}}}}, 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"}])");
  const auto begun = Clock::now();
  tavio.send_raw(
      json(
          {{"id", "sync"}, {"cmd", plugin("sync_files")}, {"args", {{"args", {{"files", files}}}}}})
          .dump());
  // The published state answers at once all along; a battery question asked meanwhile waits.
  bool asked_battery = false;
  while (Clock::now() - begun < 90s) {
    const json state = tavio.call(plugin("get_state"), json::object(), 5s);
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    // On the program's own clock: the driver's round trip on a busy machine is not the program's.
    const auto answered_in = tavio.answered_in(state["id"]);
    ASSERT_TRUE(answered_in.has_value()) << "no answer time for get_state " << state["id"];
    EXPECT_LT(*answered_in, 1s) << "get_state took too long";
    EXPECT_NE(state["ok"].value("type", ""), "error") << state.dump();
    if (!asked_battery && Clock::now() - begun > 30s) {
      tavio.send_raw(R"({"id":"battery","cmd":"plugin:quorvelle|get_battery_info","args":{}})");
      asked_battery = true;
    }
    std::this_thread::sleep_for(3s);
  }
  const json synced = tavio.wait_answer("sync", 150s);
  const auto took = Clock::now() - begun;
  ASSERT_TRUE(synced.contains("ok")) << synced.dump();
  EXPECT_GT(took, 80s);
  const json battery = tavio.wait_answer("battery", 30s);
  EXPECT_EQ(battery.value("ok", json()), (json{{"batteryPercent", 71}})) << battery.dump();

  const fs::path cached = tavio.home() /
                          ".local/share/com.Tavio.dev/Tavio_data/quorvelle/offline-cache/"
                          "20240105_REC0001.mp3";
  const auto& stored = recorder->files[0].stored;
  EXPECT_EQ(tavio::testing::read_file(cached), std::string(stored.begin(), stored.end()));
  const json state = tavio.call(plugin("get_state"), json::object(), 5s);
  EXPECT_EQ(state["ok"].value("type", ""), "connected") << state.dump();

  const auto exit = tavio.finish();
  EXPECT_EQ(exit.stderr_text.find("actor_wedged"), std::string::npos) << exit.stderr_text;
  EXPECT_EQ(exit.stderr_text.find("(miss "), std::string::npos);
  EXPECT_EQ(exit.stderr_text.find("QUORVELLE_SERVICE_RESTARTED"), std::string::npos);
}

}  // namespace long_download_blackbox
