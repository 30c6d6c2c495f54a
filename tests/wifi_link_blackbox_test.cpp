// The Wi-Fi link commands in the real program: `tavio --headless` with the simulated Bluetooth
// LE recorder (TAVIO_SIM_RECORDER) whose Wi-Fi data socket listens on a loopback port, and a
// stand-in nmcli on PATH as the computer's network tool (TAVIO_WLAN=nmcli): connect, set the
// link up, ask its status, tear it down, and find the home network brought back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/headless_driver.h"
#include "testing/loopback_port.h"
#include "testing/recorder/tcp_cut_relay.h"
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

// nmcli on a computer that keeps track of which connection is up: it starts on the home
// network, a hotspot profile it adds gets a UUID of its own (…-00000000000N for the Nth), "up"
// makes a connection the active one, and "down" of one that is not up is refused as nmcli does.
std::string nmcli_that_follows_the_active_connection() {
  return std::string(R"SH(d="$(dirname "$0")/.."
[ -f "$d/active" ] || echo ')SH") +
         kHomeUuid + R"SH(' > "$d/active"
case "$*" in
  *--active*) a="$(cat "$d/active")"; [ -n "$a" ] && echo "$a:802-11-wireless:wlan0";;
  *802-11-wireless.ssid*) case "$9" in )SH" +
         kHomeUuid + R"SH() echo Home;; *) echo Quorvelle-0001;; esac;;
  *'connection add'*) n=$(( $(cat "$d/added" 2>/dev/null || echo 0) + 1 )); echo "$n" > "$d/added"
    echo "Connection 'x' (bbbbbbbb-0000-4000-8000-00000000000$n) successfully added.";;
  *'connection up'*) echo "$5" > "$d/active";;
  *'connection down'*) if [ "$(cat "$d/active")" = "$5" ]; then : > "$d/active"
    else echo "Error: '$5' is not an active connection." >&2; exit 10; fi;;
esac)SH";
}

class WifiRecoveryBlackBox : public ::testing::Test {
 protected:
  WifiRecoveryBlackBox() {
    recorder = dir.write_file("recorder.json", json{{"id", kWifiRecorderId},
                                                    {"name", "Quorvelle-0001"},
                                                    {"binding_code", kWifiCode},
                                                    {"wifi_port", port}}
                                                   .dump());
  }

  std::unique_ptr<HeadlessDriver> start(fs::path home = {}) {
    const char* path = std::getenv("PATH");
    return std::make_unique<HeadlessDriver>(tavio::testing::HeadlessOptions{
        .env = {{"TAVIO_PLATFORM", "sim"},
                {"TAVIO_SIM_RECORDER", recorder.string()},
                {"TAVIO_WLAN", "nmcli"},
                {"PATH", nmcli.bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"TAVIO_RECORDER_TCP_ADDRESS", "127.0.0.1:" + std::to_string(data_port)},
                {"TAVIO_API_CA_FILE", api.ca_file().string()}},
        .home = std::move(home)});
  }

  static void connect(HeadlessDriver& tavio) {
    const json connected = tavio.call(
        "plugin:quorvelle|connect",
        json{{"args", {{"deviceId", kWifiRecorderId}, {"bindingCode", kWifiCode}}}}, 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected;
  }

  static fs::path record_file(const fs::path& home) {
    return home / ".local/share/com.Tavio.dev/Tavio_data/quorvelle/wifi-link.json";
  }

  std::string active() const { return tavio::testing::read_file(nmcli.path("active")); }

  // "verb uuid" of each connection up, down and delete the stand-in ran, from `first` on; a
  // hotspot brought up with its pass phrase is "join uuid".
  std::vector<std::string> steps(std::size_t first = 0) const {
    std::vector<std::string> out;
    const auto runs = nmcli.runs();
    for (std::size_t i = first; i < runs.size(); ++i) {
      const auto& args = runs[i].args;
      if (args.size() < 5 || args[1] != "connection") continue;
      if (args[2] != "up" && args[2] != "down" && args[2] != "delete") continue;
      const bool join = args[2] == "up" && !runs[i].secret_path.empty();
      out.push_back((join ? "join" : args[2]) + " " + args[4]);
    }
    return out;
  }

  // A connection brought up without a pass phrase is a restore: only ever the home network's,
  // never a hotspot taken for "the user's network".
  void expect_only_home_restored() const {
    for (const auto& step : steps()) {
      EXPECT_TRUE(step.rfind("up ", 0) != 0 || step == std::string("up ") + kHomeUuid) << step;
    }
  }

  tavio::testing::TempDir dir;
  tavio::testing::FakeNmcli nmcli{nmcli_that_follows_the_active_connection()};
  int port = tavio::testing::free_loopback_port();
  fs::path recorder;
  // Where the program reaches the recorder's data socket: the socket itself, or a relay.
  int data_port = port;
  // The cloud a bulk download hands its recordings to.
  tavio::testing::FakeCloudApi api;
};

constexpr const char* kFirstHotspot = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kSecondHotspot = "bbbbbbbb-0000-4000-8000-000000000002";

TEST_F(WifiRecoveryBlackBox, AfterAKillOnTheHotspotTheNextStartBringsTheUsersNetworkBack) {
  ASSERT_NE(port, 0);
  const fs::path home = dir.path() / "home";
  {
    auto tavio = start(home);
    connect(*tavio);
    const json setup = tavio->call("wifi_setup", json::object(), 90s);
    ASSERT_TRUE(setup.contains("ok")) << setup << tavio->stderr_text();
    EXPECT_EQ(active(), std::string(kFirstHotspot) + "\n");
    // What to undo is on disk before the program can die: UUIDs only, the user's alone.
    struct stat info {};
    ASSERT_EQ(::stat(record_file(home).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(json::parse(tavio::testing::read_file(record_file(home))),
              (json{{"previous_connection", kHomeUuid},
                    {"hotspot_profiles", json::array({kFirstHotspot})}}));
    tavio->kill();
  }
  const auto before = nmcli.runs().size();
  auto tavio = start(home);
  const std::vector<std::string> finished{std::string("down ") + kFirstHotspot,
                                          std::string("delete ") + kFirstHotspot,
                                          std::string("up ") + kHomeUuid};
  EXPECT_TRUE(tavio::testing::eventually([&] { return steps(before) == finished; }, 20s, 50ms))
      << testing::PrintToString(steps(before));
  EXPECT_TRUE(tavio::testing::eventually([&] { return !fs::exists(record_file(home)); }, 5s, 50ms));
  EXPECT_EQ(active(), std::string(kHomeUuid) + "\n");
  EXPECT_TRUE(tavio::testing::eventually(
      [&] {
        return tavio->stderr_text().find("interrupted WiFi teardown finished") != std::string::npos;
      },
      5s, 50ms))
      << tavio->stderr_text();
  const auto exit = tavio->finish();
  EXPECT_EQ(exit.exit_code, 0);
  // Once: nothing more was run.
  EXPECT_EQ(steps(before), finished);
}

TEST_F(WifiRecoveryBlackBox, SetUpsBackToBackAndAfterAKillRestoreTheUsersNetworkNotAHotspot) {
  ASSERT_NE(port, 0);
  const fs::path home = dir.path() / "home";
  {
    auto tavio = start(home);
    connect(*tavio);
    tavio->send_raw(json{{"id", "w1"}, {"cmd", "wifi_setup"}, {"args", json::object()}}.dump());
    tavio->send_raw(json{{"id", "w2"}, {"cmd", "wifi_setup"}, {"args", json::object()}}.dump());
    const json first = tavio->wait_answer("w1", 90s);
    const json second = tavio->wait_answer("w2", 90s);
    // One of the two brings the link up; the other may be overtaken by it.
    const json cancelled{{"Transfer", "WiFi setup cancelled"}};
    ASSERT_TRUE(first.contains("ok") || second.contains("ok")) << first << second;
    for (const auto& answer : {first, second}) {
      EXPECT_TRUE(answer.contains("ok") || answer.value("err", json()) == cancelled) << answer;
    }
    // A set-up while on the first hotspot, then the teardown: back home, the hotspots gone.
    ASSERT_TRUE(tavio->call("wifi_setup", json::object(), 90s).contains("ok"));
    EXPECT_EQ(tavio->call("wifi_teardown", json::object(), 60s)["ok"], nullptr);
    EXPECT_EQ(active(), std::string(kHomeUuid) + "\n");
    EXPECT_FALSE(fs::exists(record_file(home)));
    expect_only_home_restored();
    // One more set-up, and the program is killed on the hotspot.
    ASSERT_TRUE(tavio->call("wifi_setup", json::object(), 90s).contains("ok"));
    EXPECT_NE(active(), std::string(kHomeUuid) + "\n");
    tavio->kill();
  }
  auto tavio = start(home);
  connect(*tavio);
  ASSERT_TRUE(tavio->call("wifi_setup", json::object(), 90s).contains("ok"));
  EXPECT_EQ(tavio->call("wifi_teardown", json::object(), 60s)["ok"], nullptr);
  EXPECT_EQ(active(), std::string(kHomeUuid) + "\n");
  EXPECT_FALSE(fs::exists(record_file(home)));
  expect_only_home_restored();
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// An orderly exit on the hotspot (the UI's input ends, a log-out's SIGTERM, or the input ends
// while a bulk download reads over the link) leaves the hotspot and brings the user's network
// back before the program ends: the hotspot connection down and its profile deleted, the home
// network up, and no record left for the next start.
TEST_F(WifiRecoveryBlackBox, AnOrderlyExitOnTheHotspotBringsTheUsersNetworkBack) {
  ASSERT_NE(port, 0);
  enum class Exit { end_of_input, sigterm, end_of_input_mid_download };
  struct Case {
    const char* name;
    Exit exit;
  };
  const Case cases[] = {
      {"end of input", Exit::end_of_input},
      {"SIGTERM", Exit::sigterm},
      {"end of input during a bulk download over Wi-Fi", Exit::end_of_input_mid_download},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    // A recording whose Wi-Fi read stays under way: the download has the link's downloader.
    recorder =
        dir.write_file("recorder.json", json{{"id", kWifiRecorderId},
                                             {"name", "Quorvelle-0001"},
                                             {"binding_code", kWifiCode},
                                             {"wifi_port", port},
                                             {"files", json::array({{{"directory", "20240105"},
                                                                     {"name", "REC0001.mp3"},
                                                                     {"seconds", 30},
                                                                     {"encrypted", true}}})}}
                                            .dump());
    tavio::testing::TcpCutRelay relay(port, 10'000, tavio::testing::TcpCutRelay::Cut::hold);
    ASSERT_NE(relay.port(), 0);
    data_port = relay.port();
    const fs::path home = dir.path() / ("home-" + std::to_string(number));
    auto tavio = start(home);
    connect(*tavio);
    const json setup = tavio->call("wifi_setup", json::object(), 90s);
    ASSERT_TRUE(setup.contains("ok")) << setup << tavio->stderr_text();
    const std::string hotspot = tavio::testing::read_file(nmcli.path("active"));
    ASSERT_NE(hotspot, std::string(kHomeUuid) + "\n");
    ASSERT_TRUE(fs::exists(record_file(home)));
    if (c.exit == Exit::end_of_input_mid_download) {
      EXPECT_EQ(tavio->call("session_engine_start", {{"userId", "user-1"}})["ok"], nullptr);
      EXPECT_EQ(tavio->call("session_engine_provide_token",
                            {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
                nullptr);
      json started = tavio->call("bulk_download_start",
                                 {{"userId", "user-1"}, {"deviceSerial", "QV-0001"}}, 30s);
      ASSERT_EQ(started["ok"], nullptr) << started;
      ASSERT_TRUE(tavio::testing::eventually([&] { return relay.cut(); }, 60s, 50ms))
          << tavio->stderr_text();
    }
    const auto before = nmcli.runs().size();
    const auto exit = c.exit == Exit::sigterm ? tavio->terminate(SIGTERM) : tavio->finish();
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const std::string left = hotspot.substr(0, hotspot.size() - 1);
    EXPECT_EQ(steps(before), (std::vector<std::string>{"down " + left, "delete " + left,
                                                       std::string("up ") + kHomeUuid}))
        << exit.stderr_text;
    EXPECT_EQ(active(), std::string(kHomeUuid) + "\n");
    EXPECT_FALSE(fs::exists(record_file(home)));
    EXPECT_TRUE(nmcli.secrets_gone());
  }
}

}  // namespace
