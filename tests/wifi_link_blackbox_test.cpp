// The Wi-Fi link commands in the real program: `tavio --headless` with the simulated Bluetooth
// LE recorder (TAVIO_SIM_RECORDER) whose Wi-Fi data socket listens on a loopback port, and a
// stand-in nmcli on PATH as the computer's network tool (TAVIO_WLAN=nmcli): connect, set the
// link up, ask its status, tear it down, and find the home network brought back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "testing/fake_nmcli.h"
#include "testing/headless_driver.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
namespace fs = std::filesystem;

constexpr const char* kWifiRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kWifiCode = "BLACKBOXCODE0001";
constexpr const char* kPassphrase = "wifi-pass-0001";  // the emulator's hotspot pass phrase
constexpr const char* kHomeUuid = tavio::testing::kFakeHomeConnection;

std::string files_under(const fs::path& root) {
  std::string all;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

TEST(WifiLinkBlackBox, ConnectSetUpReportAndTearDownBackToTheHomeNetwork) {
  tavio::testing::TempDir dir;
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_on_home_network());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  const auto recorder = dir.write_file("recorder.json", json{{"id", kWifiRecorderId},
                                                             {"name", "Quorvelle-0001"},
                                                             {"binding_code", kWifiCode},
                                                             {"wifi_port", port}}
                                                            .dump());
  const char* path = std::getenv("PATH");
  auto tavio = std::make_unique<HeadlessDriver>(tavio::testing::HeadlessOptions{
      .env = {{"TAVIO_PLATFORM", "sim"},
              {"TAVIO_SIM_RECORDER", recorder.string()},
              {"TAVIO_WLAN", "nmcli"},
              {"PATH", nmcli.bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin")},
              {"TAVIO_RECORDER_TCP_ADDRESS", "127.0.0.1:" + std::to_string(port)}}});

  // No link before any set-up.
  EXPECT_EQ(tavio->call("wifi_status")["ok"], (json{{"status", 0}}));
  const json connected =
      tavio->call("plugin:quorvelle|connect",
                  json{{"args", {{"deviceId", kWifiRecorderId}, {"bindingCode", kWifiCode}}}}, 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;

  const json setup = tavio->call("wifi_setup", json::object(), 90s);
  ASSERT_TRUE(setup.contains("ok")) << setup << tavio->stderr_text();
  EXPECT_EQ(setup["ok"], nullptr);
  EXPECT_EQ(tavio->wait_event("wifi:setup_started", 1s), json::object());
  EXPECT_EQ(tavio->wait_event("wifi:connected", 1s), (json{{"ssid", "Quorvelle-0001"}}));
  EXPECT_EQ(tavio->call("wifi_status")["ok"], (json{{"status", 2}}));

  EXPECT_EQ(tavio->call("wifi_teardown", json::object(), 60s)["ok"], nullptr);
  EXPECT_EQ(tavio->wait_event("wifi:disconnected", 1s), json::object());
  EXPECT_EQ(tavio->call("wifi_status")["ok"], (json{{"status", 0}}));

  // Joined by the pass phrase in a file of its own, then back on the home network.
  bool joined = false;
  bool restored = false;
  for (const auto& run : nmcli.runs()) {
    joined = joined || (run.secret_mode == "600" && !run.secret_path.empty());
    restored = restored || run.args == std::vector<std::string>{"--terse", "connection", "up",
                                                                "uuid", kHomeUuid};
  }
  EXPECT_TRUE(joined);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(nmcli.secrets_gone());

  const auto home = tavio->home();
  const auto exit = tavio->finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  // Neither the pass phrase nor the binding code in any log line or event.
  for (const std::string secret : {kPassphrase, kWifiCode}) {
    EXPECT_EQ(exit.stderr_text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(files_under(home).find(secret), std::string::npos) << secret;
    for (const auto& line : tavio->output_lines()) {
      if (line.is_object() && line.contains("event")) {
        EXPECT_EQ(line.dump().find(secret), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
