// The device manager keeping its link in order: the live link's end and audio, the USB-driven
// switches of automatic reconnection, and forgetting the bound recorder.
#include <chrono>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "quorvelle::actor";
// The recorder drops the link on the reset instead of answering, so the write rarely completes.
constexpr auto kBleResetTimeLimit = 2s;

}  // namespace

boost::asio::awaitable<void> DeviceManager::handle_transport_ended() {
  // The notify task and the adapter-event task both report one loss.
  if (!connection_ && state_.connection_state.kind != ConnectionKind::Connected) {
    TAVIO_DEBUG(kTarget, "[Quorvelle] TransportEnded: already disconnected, ignoring duplicate");
    co_return;
  }
  co_await on_transport_ended();
  if (!monitor_present()) co_return;
  if (post_ota_pending_) {
    TAVIO_INFO(kTarget,
               "[Quorvelle] TransportEnded during post-OTA — signalling monitor to reconnect to "
               "rebooted device");
  }
  device_monitor_.send_command(DeviceMonitorCommand::TransportLost);
  publish_connection_state(ConnectionState::reconnecting(0));
}

void DeviceManager::push_audio_packet(AudioBytes bytes) {
  if (!connection_ || !connection_->audio_sink) return;
  // A stream processor that has gone simply loses the packet.
  (void)push_audio(*connection_->audio_sink, std::move(bytes));
}

void DeviceManager::stop_reconnection() {
  if (connection_) {
    TAVIO_DEBUG(kTarget, "[Quorvelle] StopReconnection: already connected, ignoring");
    return;
  }
  TAVIO_INFO(kTarget, "[Quorvelle] StopReconnection: USB connected, stopping BLE reconnect");
  stop_device_monitor();
  publish_connection_state({ConnectionKind::Disconnected});
}

void DeviceManager::resume_reconnection() {
  if (connection_) {
    TAVIO_DEBUG(kTarget, "[Quorvelle] ResumeReconnection: already connected, ignoring");
    return;
  }
  if (monitor_present()) {
    TAVIO_DEBUG(kTarget, "[Quorvelle] ResumeReconnection: monitor already running, ignoring");
    return;
  }
  if (!state_.device_id) {
    TAVIO_DEBUG(kTarget, "[Quorvelle] ResumeReconnection: no device_id, ignoring");
    return;
  }
  TAVIO_INFO(kTarget, "[Quorvelle] ResumeReconnection: USB disconnected, restarting BLE reconnect");
  launch_device_monitor();
  // Straight into reconnect mode: there is no link to watch.
  device_monitor_.send_command(DeviceMonitorCommand::TransportLost);
  publish_connection_state(ConnectionState::reconnecting(0));
}

void DeviceManager::launch_device_monitor() {
  if (context_.reconnect_abort) context_.reconnect_abort->store(false);
  auto [signals_tx, signals_rx] =
      runtime::mpsc::channel<DeviceMonitorSignal>(kMonitorChannelCapacity);
  // The previous receiver goes, and with it whatever its monitor had queued.
  monitor_signals_.emplace(std::move(signals_rx));
  device_monitor_.start(std::move(signals_tx), context_.state.watch(), context_.reconnect_abort);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::forget_device() {
  stop_device_monitor();
  if (connection_) {
    auto forgotten = std::move(*connection_);
    connection_.reset();
    auto sending = forgotten.transport.send_command(std::string(protocol::kBleResetCommand));
    auto sent = co_await runtime::timeout(kBleResetTimeLimit, std::move(sending));
    if (!sent) {
      TAVIO_DEBUG(kTarget,
                  "[DeviceManager] BLE_RESET timed out after {}s waiting for ACK (expected on "
                  "Windows)",
                  kBleResetTimeLimit.count());
    } else if (!*sent) {
      TAVIO_DEBUG(kTarget,
                  "[DeviceManager] BLE_RESET send error (expected on device-side disconnect): {}",
                  sent->error().debug_format());
    }
    // The recorder is dropping the link itself.
    co_await ActiveConnection::teardown(std::move(forgotten), context_.stream_processor, false);
  }
  co_await disconnect();
  const auto& keychain = context_.links.keychain;
  DeviceKeychain::Done code_deleted =
      keychain
          ? keychain->delete_binding_code()
          : DeviceKeychain::Done(std::unexpected(QuorvelleError::internal("KEYCHAIN_MISSING")));
  if (!code_deleted) {
    TAVIO_WARN(kTarget, "[DeviceManager] Failed to delete binding code from Keychain: {}",
               code_deleted.error().display());
  }
  DeviceKeychain::Done device_deleted =
      keychain
          ? keychain->clear_last_device()
          : DeviceKeychain::Done(std::unexpected(QuorvelleError::internal("KEYCHAIN_MISSING")));
  if (!device_deleted) {
    TAVIO_WARN(kTarget, "[DeviceManager] Failed to delete last connected device from Keychain: {}",
               device_deleted.error().display());
  }
  TAVIO_INFO(kTarget, "[DeviceManager] Device forgotten — Keychain entries deleted");
  co_return std::expected<void, QuorvelleError>{};
}

}  // namespace tavio::quorvelle
