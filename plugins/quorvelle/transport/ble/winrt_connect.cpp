// The connect sequence of the link over the per-link GATT platform.
#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/bluetooth_address.h"
#include "plugins/quorvelle/transport/ble/gatt_resolution.h"
#include "plugins/quorvelle/transport/ble/link_teardown.h"
#include "plugins/quorvelle/transport/ble/subscription.h"
#include "plugins/quorvelle/transport/ble/value_changed.h"
#include "plugins/quorvelle/transport/ble/winrt_call.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"

namespace tavio::quorvelle::ble {

namespace {

using namespace std::chrono_literals;

constexpr auto kCallDeadline = 15s;

std::string initial_status_text(const pble::BleDevice& device) {
  const auto status = device.connection_status();
  return status ? "Some(" + connection_status_text(*status) + ")" : std::string("None");
}

// The session is a nicety: the link works without one.
AsyncResult<std::shared_ptr<pble::GattSession>> open_session(pble::BleDevice& device) {
  const auto id = device.device_id();
  if (!id) co_return std::unexpected(winrt_error(id.error()));
  auto started = device.open_session();
  co_return co_await with_winrt_deadline("GattSession::FromDeviceIdAsync", kCallDeadline,
                                         std::move(started));
}

// Audio is optional: every failure here is logged and the link goes on without it.
void log_audio_failure(std::string_view what, const QuorvelleError& error) {
  TAVIO_WARN(kLinkTarget, "[BLE][WinRT] audio notify {} failed (non-fatal): {}", what,
             error.display());
}

}  // namespace

AsyncResult<WinrtTransport::Connected> WinrtTransport::connect(pble::GattPlatform& platform,
                                                               std::string device_id) {
  const runtime::TimePoint connect_start = runtime::now();
  TAVIO_INFO(kVerifyTarget, "[BLE][WinRT] winrt_connect_start: device_id={}", device_id);
  const auto address = parse_bluetooth_address(device_id);
  if (!address) co_return std::unexpected(address.error());

  auto device_started = platform.device_from_address(*address);
  auto opened = co_await with_winrt_deadline("FromBluetoothAddressAsync", kCallDeadline,
                                             std::move(device_started));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (!*opened) {
    // The platform holds no device under this address (never seen, or forgotten since): a
    // missing device, which the connection policy answers with a scan, not a link failure.
    co_return std::unexpected(QuorvelleError::device_not_found(device_id));
  }
  Parts parts;
  parts.device = std::move(*opened);
  pble::BleDevice& device = *parts.device;
  TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_from_address_ok: device_id={} elapsed_ms={}",
              device_id, elapsed_ms(connect_start));

  auto [events, first_receiver] = event_channel();
  NotificationStream stream(std::move(first_receiver));

  // A failed connect lets go of the device: its handlers are removed and the device closed, so
  // the platform neither calls them nor keeps the link up for nobody.
  struct Registrations {
    std::shared_ptr<pble::BleDevice> device;
    std::optional<pble::RegistrationToken> status;
    std::shared_ptr<pble::GattCharacteristic> cmd_char;
    std::optional<pble::RegistrationToken> cmd;
    bool kept = false;
    ~Registrations() {
      if (kept) return;
      if (status) (void)device->remove_connection_status_changed(*status);
      if (cmd) (void)cmd_char->remove_value_changed(*cmd);
      (void)device->close();
    }
  } registrations{parts.device, std::nullopt, nullptr, std::nullopt, false};

  const auto status_token = register_connection_status_handler(device, events);
  if (!status_token) co_return std::unexpected(status_token.error());
  parts.status_changed_token = *status_token;
  registrations.status = *status_token;

  TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_connection_handler_registered: initial_status={}",
              initial_status_text(device));

  const runtime::TimePoint session_start = runtime::now();
  auto session = co_await open_session(device);
  if (session) {
    TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_gatt_session_opened: elapsed_ms={}",
                elapsed_ms(session_start));
    parts.session = std::move(*session);
  } else {
    TAVIO_WARN(kLinkTarget,
               "[BLE][WinRT] GattSession::FromDeviceIdAsync failed (continuing) elapsed_ms={}: {}",
               elapsed_ms(session_start), session.error().display());
  }

  const runtime::TimePoint services_start = runtime::now();
  auto services = co_await discover_services(device);
  if (!services) co_return std::unexpected(std::move(services.error()));
  TAVIO_INFO(kVerifyTarget, "[BLE][WinRT] winrt_discover_services_done: count={} elapsed_ms={}",
             services->size(), elapsed_ms(services_start));

  const runtime::TimePoint characteristics_start = runtime::now();
  auto resolved = co_await resolve_characteristics(*services);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  TAVIO_INFO(kVerifyTarget,
             "[BLE][WinRT] winrt_resolve_characteristics_done: audio_present={} elapsed_ms={}",
             resolved->audio_notify ? "true" : "false", elapsed_ms(characteristics_start));

  const auto cmd_token =
      register_value_changed_handler(*resolved->cmd_notify, events, protocol::kCommandNotifyUuid);
  if (!cmd_token) co_return std::unexpected(cmd_token.error());
  registrations.cmd_char = resolved->cmd_notify;
  registrations.cmd = *cmd_token;
  parts.cmd_notify_token = *cmd_token;
  TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_notify_registered_before_subscribe");

  const runtime::TimePoint subscribe_start = runtime::now();
  auto subscribed = co_await subscribe_with_retry(*resolved->cmd_notify, "CMD_NOTIFY");
  if (!subscribed) co_return std::unexpected(std::move(subscribed.error()));
  TAVIO_INFO(kVerifyTarget,
             "[BLE][WinRT] winrt_cmd_notify_subscribed: elapsed_ms={} total_connect_ms={}",
             elapsed_ms(subscribe_start), elapsed_ms(connect_start));

  if (resolved->audio_notify) {
    auto& audio = *resolved->audio_notify;
    const auto audio_token =
        register_value_changed_handler(audio, events, protocol::kAudioNotifyUuid);
    if (!audio_token) {
      log_audio_failure("handler registration", audio_token.error());
    } else {
      auto audio_subscribed = co_await subscribe_with_retry(audio, "AUDIO_NOTIFY");
      if (audio_subscribed) {
        TAVIO_DEBUG(kVerifyTarget, "[BLE][WinRT] winrt_audio_notify_subscribed");
        parts.audio_notify_token = *audio_token;
      } else {
        log_audio_failure("subscribe", audio_subscribed.error());
        (void)audio.remove_value_changed(*audio_token);
      }
    }
  }

  parts.services = std::move(*services);
  parts.write_char = std::move(resolved->write);
  parts.cmd_notify_char = std::move(resolved->cmd_notify);
  parts.audio_notify_char = std::move(resolved->audio_notify);
  parts.events = std::move(events);
  registrations.kept = true;
  auto transport = std::make_shared<WinrtTransport>(std::move(parts));
  co_return Connected{std::move(transport), std::move(stream)};
}

}  // namespace tavio::quorvelle::ble
