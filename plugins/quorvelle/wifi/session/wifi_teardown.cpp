// Leaving the Wi-Fi road: every step is attempted whatever became of the one before, and its
// failure is only logged, so the computer always ends up back on its own network if it can.
#include "base/log.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"

namespace tavio::quorvelle::wifi {
namespace {

using log::Level;

constexpr std::string_view kWifiTeardownTarget = "quorvelle::wifi::teardown";

}  // namespace

boost::asio::awaitable<void> WifiDownloader::teardown_wifi() {
  TAVIO_INFO(kWifiTeardownTarget, "tearing down WiFi");
  auto closed = co_await transport_->send_command(std::string(protocol::kWifiCloseCommand));
  if (!closed) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiTeardownTarget, ({{"error", closed.error().display()}}),
                     "failed to send WIFI_CLOSE, continuing teardown");
  }
  co_await tcp_client_->disconnect();
  auto left = co_await connection_.disconnect();
  if (!left) {
    TAVIO_LOG_FIELDS(Level::warn, kWifiTeardownTarget, ({{"error", left.error().display()}}),
                     "wifi disconnect failed, continuing to restore original");
  }
  co_await connection_.restore_original();
  // The recorder is back on Bluetooth LE alone: its own downloads may run again.
  hold_.reset();
  TAVIO_INFO(kWifiTeardownTarget, "WiFi teardown complete");
}

boost::asio::awaitable<void> teardown_wifi_copy2(WifiDownloader& downloader) {
  co_await downloader.teardown_wifi();
}

}  // namespace tavio::quorvelle::wifi
