// The internet check against loopback listeners, its setting, and the settings-page openers
// through a fake launcher.
#include "plugins/quorvelle/commands/network_settings_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/runtime.h"
#include "shell/testing_support/fake_launcher.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;

// A loopback port that takes connections into its backlog; nobody accepts or writes.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd, 4), 0);
    } else {
      // Bound but never listening: a connection is refused.
    }
  }
  ~Listener() { ::close(fd); }
  std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(CheckNetwork, ConnectedWhenAnyTargetTakesAConnection) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  Listener open(true);
  Listener refusing(false);
  Listener refusing_too(false);
  struct Row {
    const char* what;
    std::vector<std::string> targets;
    bool connected;
  };
  const std::vector<Row> rows = {
      {"first refuses, second listens", {refusing.target(), open.target()}, true},
      {"first listens", {open.target(), refusing.target()}, true},
      {"both refuse", {refusing.target(), refusing_too.target()}, false},
      {"no targets", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto status = rt.block_on(check_network(NetworkCheckSettings{row.targets, 3s}));
    EXPECT_EQ(status.connected, row.connected);
  }
  // Nothing travels on the connection: it is closed without a byte.
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int accepted = ::accept(open.fd, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_GE(accepted, 0);
  char byte = 0;
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0);
  ::close(accepted);
}

TEST(CheckNetwork, TargetsComeFromTheEnvironmentWhenTheyAreAddresses) {
  const auto builtin = NetworkCheckSettings::builtin();
  EXPECT_EQ(builtin.targets, (std::vector<std::string>{"1.1.1.1:443", "8.8.8.8:443"}));
  EXPECT_EQ(builtin.connect_timeout, 3s);
  {
    testing::ScopedEnv env("TAVIO_NETWORK_CHECK_TARGETS", "127.0.0.1:9,[::1]:10");
    EXPECT_EQ(NetworkCheckSettings::from_environment().targets,
              (std::vector<std::string>{"127.0.0.1:9", "[::1]:10"}));
  }
  for (const char* bad : {"localhost:9", "127.0.0.1:9,", "127.0.0.1", ""}) {
    SCOPED_TRACE(bad);
    testing::ScopedEnv env("TAVIO_NETWORK_CHECK_TARGETS", bad);
    EXPECT_EQ(NetworkCheckSettings::from_environment().targets, builtin.targets);
  }
}

TEST(SettingsPages, EachPageStartsItsProgramAndFailuresKeepThePageTexts) {
  testing::LogCapture logs;
  shell::test::FakeLauncher launcher;
  const auto pages = SettingsPages::builtin();
  ASSERT_TRUE(open_bluetooth_settings(launcher, pages).has_value());
  ASSERT_TRUE(open_bluetooth_privacy_settings(launcher, pages).has_value());
  ASSERT_TRUE(open_network_settings(launcher, pages).has_value());
  const std::vector<std::string> bluetooth = {"gnome-control-center", "bluetooth"};
  EXPECT_EQ(launcher.runs(), (std::vector<std::vector<std::string>>{
                                 bluetooth, bluetooth, {"gnome-control-center", "wifi"}}));
  EXPECT_TRUE(
      logs.contains("[BLE] Windows: opening Bluetooth settings (no separate privacy panel)"));

  launcher.fail_starts("could not start gnome-control-center: No such file or directory");
  EXPECT_EQ(open_bluetooth_settings(launcher, pages).error(),
            QuorvelleError::internal("Failed to open Bluetooth settings: could not start "
                                     "gnome-control-center: No such file or directory"));
  EXPECT_EQ(open_bluetooth_privacy_settings(launcher, pages).error(),
            QuorvelleError::internal("Failed to open Bluetooth settings: could not start "
                                     "gnome-control-center: No such file or directory"));
  // The network page's answer names only the page; the system's reason stays in the log.
  EXPECT_EQ(open_network_settings(launcher, pages).error(),
            QuorvelleError::internal("open_network_settings"));
  EXPECT_TRUE(
      logs.contains("[NET] Failed to open Network settings: could not start "
                    "gnome-control-center: No such file or directory"));
}

TEST(SettingsPages, ProgramsComeFromTheEnvironment) {
  testing::ScopedEnv bluetooth("TAVIO_BLUETOOTH_SETTINGS_COMMAND", "  blueman-manager ");
  testing::ScopedEnv network("TAVIO_NETWORK_SETTINGS_COMMAND", "nm-connection-editor --show  x");
  auto pages = SettingsPages::from_environment();
  EXPECT_EQ(pages.bluetooth, std::vector<std::string>{"blueman-manager"});
  EXPECT_EQ(pages.network, (std::vector<std::string>{"nm-connection-editor", "--show", "x"}));
  testing::ScopedEnv blank("TAVIO_BLUETOOTH_SETTINGS_COMMAND", "   ");
  EXPECT_EQ(SettingsPages::from_environment().bluetooth, SettingsPages::builtin().bluetooth);
}

}  // namespace
}  // namespace tavio::quorvelle
