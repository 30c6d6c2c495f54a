// The device manager keeping its link in order: the live link's end and audio, the USB-driven
// switches of automatic reconnection, and forgetting the bound recorder.
#include <chrono>

#include "base/log.h"
#include "plugins/quorvelle/actor/binding.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceManagerReconnectionTarget = "quorvelle::actor";
// The recorder drops the link on the reset instead of answering, so the write rarely completes.
constexpr auto kBleResetTimeLimit = 2s;
// The radio stack needs a moment between the loss of a link and the next connect.
constexpr auto kReconnectSettleDelay = 1s;

}  // namespace

boost::asio::awaitable<void> DeviceManager::handle_transport_ended() {
  // The notify task and the adapter-event task both report one loss.
  if (!connection_ && state_.connection_state.kind != ConnectionKind::Connected) {
    TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                "[Quorvelle] TransportEnded: already disconnected, ignoring duplicate");
    co_return;
  }
  co_await on_transport_ended();
  if (!monitor_present()) co_return;
  if (post_ota_pending_) {
    TAVIO_INFO(kDeviceManagerReconnectionTarget,
               "[Quorvelle] TransportEnded during post-OTA — signalling monitor to reconnect to "
               "rebooted device");
  }
  device_monitor_.send_command(DeviceMonitorCommand::TransportLost);
  publish_connection_state(ConnectionState::reconnecting(0));
}

void DeviceManager::stop_reconnection() {
  if (connection_) {
    TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                "[Quorvelle] StopReconnection: already connected, ignoring");
    return;
  }
  TAVIO_INFO(kDeviceManagerReconnectionTarget,
             "[Quorvelle] StopReconnection: USB connected, stopping BLE reconnect");
  stop_device_monitor();
  publish_connection_state({ConnectionKind::Disconnected});
}

void DeviceManager::resume_reconnection() {
  if (connection_) {
    TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                "[Quorvelle] ResumeReconnection: already connected, ignoring");
    return;
  }
  if (monitor_present()) {
    TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                "[Quorvelle] ResumeReconnection: monitor already running, ignoring");
    return;
  }
  if (!state_.device_id) {
    TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                "[Quorvelle] ResumeReconnection: no device_id, ignoring");
    return;
  }
  TAVIO_INFO(kDeviceManagerReconnectionTarget,
             "[Quorvelle] ResumeReconnection: USB disconnected, restarting BLE reconnect");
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
  device_monitor_.start(std::move(signals_tx), context_.state.watch(), context_.reconnect_abort,
                        battery_replies_);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::forget_device() {
  stop_device_monitor();
  if (connection_) {
    auto forgotten = std::move(*connection_);
    connection_.reset();
    auto sending = forgotten.transport.send_command(std::string(protocol::kBleResetCommand));
    auto sent = co_await runtime::timeout(kBleResetTimeLimit, std::move(sending));
    if (!sent) {
      TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                  "[DeviceManager] BLE_RESET timed out after {}s waiting for ACK (expected on "
                  "Windows)",
                  kBleResetTimeLimit.count());
    } else if (!*sent) {
      TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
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
    TAVIO_WARN(kDeviceManagerReconnectionTarget,
               "[DeviceManager] Failed to delete binding code from Keychain: {}",
               code_deleted.error().display());
  }
  DeviceKeychain::Done device_deleted =
      keychain
          ? keychain->clear_last_device()
          : DeviceKeychain::Done(std::unexpected(QuorvelleError::internal("KEYCHAIN_MISSING")));
  if (!device_deleted) {
    TAVIO_WARN(kDeviceManagerReconnectionTarget,
               "[DeviceManager] Failed to delete last connected device from Keychain: {}",
               device_deleted.error().display());
  }
  TAVIO_INFO(kDeviceManagerReconnectionTarget,
             "[DeviceManager] Device forgotten — Keychain entries deleted");
  co_return std::expected<void, QuorvelleError>{};
}

boost::asio::awaitable<void> DeviceManager::attempt_reconnect(std::uint32_t /*attempt*/) {
  if (connection_) {
    TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
                "[Quorvelle] attempt_reconnect: already connected, skipping");
    // The monitor's next attempt can overtake the success of the one before; the loop has just
    // published Reconnecting for it, which the live link contradicts.
    publish_connection_state({ConnectionKind::Connected});
    device_monitor_.send_command(DeviceMonitorCommand::ReconnectSucceeded);
    co_return;
  }
  if (!state_.device_id) {
    TAVIO_WARN(kDeviceManagerReconnectionTarget, "[Quorvelle] attempt_reconnect: no device_id");
    device_monitor_.send_command(DeviceMonitorCommand::ReconnectAttemptFailed);
    co_return;
  }
  const std::string device_id = *state_.device_id;
  TAVIO_DEBUG(kDeviceManagerReconnectionTarget,
              "[Quorvelle] attempt_reconnect: Windows settle delay (1s)");
  co_await runtime::sleep(kReconnectSettleDelay);

  // The recorder only takes the code it was bound with; without a readable one, the recorder's
  // built-in code is the one left to try.
  std::string binding_code = protocol::RecordingKeySettings::from_environment().fallback_code;
  if (context_.links.keychain) {
    auto loaded = context_.links.keychain->load_binding_code();
    if (!loaded) {
      TAVIO_WARN(kDeviceManagerReconnectionTarget,
                 "[Quorvelle] attempt_reconnect: binding code unreadable ({}), using the "
                 "fallback code",
                 loaded.error().error_code());
    } else if (*loaded) {
      binding_code = std::move(**loaded);
    }
  }

  auto reconnected = co_await reopen_link(device_id, binding_code);
  if (!reconnected) {
    TAVIO_WARN(kDeviceManagerReconnectionTarget, "[Quorvelle] reconnect attempt failed: {}",
               reconnected.error().debug_format());
    reset_ble_adapter();
    device_monitor_.send_command(DeviceMonitorCommand::ReconnectAttemptFailed);
    co_return;
  }
  TAVIO_INFO(kDeviceManagerReconnectionTarget, "[Quorvelle] reconnect succeeded");
  auto audio = new_audio_relay();
  OwnedTask notify = spawn_notify_task(std::move(reconnected->second), audio);
  connection_.emplace(std::move(reconnected->first), std::move(notify), std::move(audio));
  auto connected = state_;
  connected.connection_state = {ConnectionKind::Connected};
  connected.error_message.reset();
  connected.recording_state = DeviceRecordingState::Idle;
  publish(std::move(connected));
  co_await send_post_connect_init();
  spawn_adapter_events(device_id);
  // Last, so the monitor sees the link only once it is fully back.
  device_monitor_.send_command(DeviceMonitorCommand::ReconnectSucceeded);
}

boost::asio::awaitable<
    std::expected<std::pair<ble::BleTransport, ble::NotificationStream>, QuorvelleError>>
DeviceManager::reopen_link(const std::string& device_id, const std::string& binding_code) {
  std::optional<ble::BleTransport> transport;
  std::optional<ble::NotificationStream> stream;
  if (context_.transport_factory) {
    auto made = co_await context_.transport_factory->connect(device_id);
    if (!made) co_return std::unexpected(std::move(made.error()));
    auto opened = co_await made->notifications();
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    transport.emplace(std::move(*made));
    stream.emplace(std::move(*opened));
  } else {
    // Under the connect's own limits: the platform's steps, each within its deadline, can add
    // up to more than the supervisor allows an actor that shows no life.
    auto opening = open_link(device_id);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    transport.emplace(std::move(opened->first));
    stream.emplace(std::move(opened->second));
  }
  RecorderDevice device{device_id, state_.device_name, *transport};
  auto binding = bind_and_init(device, *stream, binding_code);
  context_.liveness.busy_for(kBindTimeLimit);
  auto bound = co_await runtime::timeout(kBindTimeLimit, std::move(binding));
  if (!bound) co_return std::unexpected(QuorvelleError::connection("BINDING_CODE_TIMEOUT"));
  // A half-open link is only let go: the recorder is not asked to disconnect.
  if (!*bound) co_return std::unexpected(std::move(bound->error()));
  co_return std::pair{std::move(*transport), std::move(*stream)};
}

}  // namespace tavio::quorvelle
