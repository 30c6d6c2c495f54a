#pragma once
// Tests of the Wi-Fi road on the recorder emulator: its Bluetooth LE link as the plugin's
// transport, its data socket on loopback as the recorder's data endpoint, and the simulated
// Wi-Fi layer (or a stand-in nmcli) for the computer's side. Virtual time where no socket is in
// flight; real time where the data client's own limits are under test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ble/sim/sim_ble.h"
#include "platform/wlan/sim/sim_wlan.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"

// gtest's ASSERT_* return from a plain function; inside a coroutine this fails and co_returns.
#ifndef CO_ASSERT
#define CO_ASSERT(cond, message)                        \
  if (!(cond)) {                                        \
    ADD_FAILURE() << "failed: " #cond " " << (message); \
    co_return;                                          \
  }
#endif

namespace tavio::quorvelle::wifi::test {

using namespace std::chrono_literals;
using platform::wlan::WlanConnection;
using platform::wlan::sim::Op;
using platform::wlan::sim::SimWlan;
using testing::recorder::Bytes;
using testing::recorder::CommandRule;
using testing::recorder::RecorderDescription;
using testing::recorder::RecorderEmulator;

inline constexpr auto kHomeUuid = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr auto kHotspotUuid = "00000000-0000-4000-8000-000000000001";  // the sim's first

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

class WifiRoadFixture : public ::testing::Test {
 protected:
  explicit WifiRoadFixture(bool virtual_time = true)
      : rt_(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = virtual_time}) {
    sim_wlan_->set_active(WlanConnection{kHomeUuid, "Home"});
  }

  void start(RecorderDescription description = {}) {
    recorder_id_ = description.id;
    emulator_ = RecorderEmulator::create(rt_, std::move(description));
    sim_ble_.add_peripheral(emulator_);
    ble_platform_ = sim_ble_.platform();
    settings_.device_tcp_address = emulator_->wifi_endpoint();
  }

  // Inside a test's coroutine: the link as the plugin's transport, or null after a failure.
  boost::asio::awaitable<std::shared_ptr<ble::BleTransport>> open_transport() {
    auto connected = co_await ble::WinrtTransport::connect(*ble_platform_.gatt, recorder_id_);
    if (!connected) {
      ADD_FAILURE() << connected.error().display();
      co_return nullptr;
    }
    co_return std::make_shared<ble::BleTransport>(ble::BleTransport::winrt(connected->transport));
  }

  WifiPlatform wifi_platform() const { return WifiPlatform{sim_wlan_, settings_}; }

  // A downloader as a successful set-up leaves it: joined (in the simulated layer's state) and
  // with its data client connected to the emulator (unless `connect` is false: a client left
  // without a connection by an earlier failed reconnect).
  // `wlan`: the Wi-Fi layer the link leaves and restores on its teardown (the simulated one
  // when null).
  boost::asio::awaitable<std::unique_ptr<WifiDownloader>> joined_downloader(
      std::shared_ptr<ble::Transport> transport, TcpClientLimits limits = {}, bool connect = true,
      std::shared_ptr<platform::wlan::Wlan> wlan = nullptr) {
    WifiConnection link(wlan ? WifiPlatform{wlan, settings_} : wifi_platform());
    {
      auto state = co_await link.state()->lock();
      *state = WifiConnectionState{"Home", "Quorvelle-0001", true, kHomeUuid, kHotspotUuid};
    }
    auto client = TcpClient::create(settings_.device_tcp_address, limits);
    Result<void> connected;
    if (connect) connected = co_await client->connect();
    if (!connected) {
      ADD_FAILURE() << connected.error().display();
      co_return nullptr;
    }
    co_return std::make_unique<WifiDownloader>(
        std::move(transport), WifiSetupOutcome{"Quorvelle-0001", std::move(link), client});
  }

  std::size_t count_commands(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& c : emulator_->commands()) n += c.starts_with(prefix) ? 1 : 0;
    return n;
  }

  // The log lines (messages) that contain one of `needles`, in order.
  std::vector<std::string> lines_with(std::initializer_list<std::string_view> needles) const {
    std::vector<std::string> out;
    for (const auto& message : logs_.messages()) {
      for (auto needle : needles) {
        if (message.find(needle) != std::string::npos) {
          out.push_back(message);
          break;
        }
      }
    }
    return out;
  }

  testing::LogCapture logs_;
  runtime::Runtime rt_;
  platform::ble::sim::SimBle sim_ble_;
  platform::ble::BlePlatform ble_platform_;
  std::shared_ptr<RecorderEmulator> emulator_;
  std::string recorder_id_;
  std::shared_ptr<SimWlan> sim_wlan_ = std::make_shared<SimWlan>();
  WifiLinkSettings settings_ = WifiLinkSettings::builtin();
};

}  // namespace tavio::quorvelle::wifi::test
