// The actor's share of a firmware update: the refusals, the coordinator and its forwarder, the
// update flag of the device state, and the check after a completed update.
#include <cassert>
#include <chrono>
#include <utility>
#include <variant>

#include "base/log.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceManagerFirmwareTarget = "quorvelle::actor";
constexpr auto kPostOtaSettle = 1s;
constexpr auto kFirmwareFinalization = 10s;

// Sends the recorder one battery query, gives the new firmware time to take over, then lets
// the actor decide whether the link still runs the old one.
boost::asio::awaitable<void> post_ota_fallback(std::optional<ble::BleTransport> transport,
                                               ActorQueueSender actor_tx) {
  co_await runtime::sleep(kPostOtaSettle);
  if (transport) {
    TAVIO_INFO(kDeviceManagerFirmwareTarget, "[Quorvelle] Post-OTA: sending APP&BAT");
    auto sent = co_await transport->send_command(std::string(protocol::kBatteryCommand));
    if (!sent) {
      TAVIO_WARN(kDeviceManagerFirmwareTarget,
                 "[Quorvelle] Post-OTA APP&BAT failed (non-fatal): {}", sent.error().display());
    }
  }
  TAVIO_INFO(kDeviceManagerFirmwareTarget,
             "[Quorvelle] Post-OTA: waiting 10s for firmware finalization...");
  co_await runtime::sleep(kFirmwareFinalization);
  DeviceManagerCommand check = command::PostOtaCheck{};
  (void)co_await actor_tx.send(std::move(check));
}

runtime::Runtime& actor_runtime() {
  auto* runtime = runtime::Runtime::current();
  // The actor runs on a runtime; anything else is a programming error.
  assert(runtime != nullptr);
  return *runtime;
}

}  // namespace

std::expected<void, QuorvelleError> DeviceManager::begin_ota(std::unique_ptr<OtaEventSink> sink,
                                                             FirmwareSource source,
                                                             TransportKind mode) {
  if (!connection_) return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  if (ota_) return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive));
  if (ota_run_ && ota_run_->events_open->load()) {
    // A cancelled update still talks to the recorder until its coordinator has ended; a second
    // one on the same link would interleave with it.
    TAVIO_INFO(kDeviceManagerFirmwareTarget,
               "[Quorvelle] OTA start refused: the cancelled update is still winding down");
    return std::unexpected(QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive));
  }
  if (state_.bulk_sync_active) {
    return std::unexpected(QuorvelleError::internal("BULK_SYNC_ACTIVE"));
  }
  if (state_.recording_state != DeviceRecordingState::Idle) {
    return std::unexpected(QuorvelleError::internal("RECORDING_ACTIVE"));
  }
  if (state_.battery_level && *state_.battery_level < kOtaMinBatteryPercent) {
    return std::unexpected(
        QuorvelleError::battery_too_low(*state_.battery_level, kOtaMinBatteryPercent));
  }

  auto transport = std::make_shared<ble::BleTransport>(connection_->transport);
  auto [events_tx, events_rx] = runtime::mpsc::channel<OtaEvent>(kOtaEventChannelCapacity);
  std::shared_ptr<OtaEventSink> shared_sink = std::move(sink);
  auto events_open = std::make_shared<std::atomic<bool>>(true);
  runtime::Runtime& runtime = actor_runtime();
  runtime.spawn_detached(
      forward_ota_events(std::move(events_rx), actor_tx_, shared_sink, events_open),
      "quorvelle ota events");
  auto started = OtaCoordinator::start(
      runtime, context_.ota_coordinator, ota_,
      OtaUpdate{std::move(source), mode, std::move(transport), std::move(events_tx), {}});
  if (!started) return started;

  ota_run_ = OtaRun{std::move(shared_sink), std::move(events_open)};
  auto next = state_;
  next.ota_in_progress = true;
  publish(std::move(next));
  TAVIO_INFO(kDeviceManagerFirmwareTarget, "[Quorvelle] OTA firmware update started (mode={})",
             to_log_text(mode));
  return {};
}

void DeviceManager::finish_ota(OtaEvent event, const std::shared_ptr<OtaEventSink>& sink) {
  if (auto* progress = std::get_if<OtaStatePayload>(&event.value)) {
    if (sink) sink->emit_state(std::move(*progress));
    return;
  }
  if (auto* completed = std::get_if<OtaCompletedPayload>(&event.value)) {
    if (sink) sink->emit_completed(std::move(*completed));
  } else if (auto* failed = std::get_if<OtaFailedPayload>(&event.value)) {
    if (sink) sink->emit_failed(std::move(*failed));
  }
  // The last word of an earlier, cancelled update can be queued behind the start of the next
  // one: it must not end the bookkeeping of the update now running.
  if (ota_run_ && ota_run_->sink != sink) {
    TAVIO_INFO(kDeviceManagerFirmwareTarget,
               "[Quorvelle] OTA final event of an earlier update; the running one goes on");
    return;
  }

  ota_.reset();
  auto next = state_;
  next.ota_in_progress = false;
  publish(std::move(next));
  if (std::holds_alternative<OtaFailedPayload>(event.value)) {
    TAVIO_WARN(kDeviceManagerFirmwareTarget, "[Quorvelle] OTA failed — normal operations resumed");
    return;
  }
  TAVIO_INFO(kDeviceManagerFirmwareTarget,
             "[Quorvelle] OTA completed — scheduling post-OTA disconnect (pre-OTA fw={})",
             optional_debug_text(state_.firmware_version));
  post_ota_pending_ = true;
  pre_ota_firmware_ = state_.firmware_version;
  std::optional<ble::BleTransport> transport;
  if (connection_) transport.emplace(connection_->transport);
  actor_runtime().spawn_detached(post_ota_fallback(std::move(transport), actor_tx_),
                                 "quorvelle post-ota fallback");
}

boost::asio::awaitable<void> DeviceManager::post_ota_check() {
  if (!post_ota_pending_) {
    TAVIO_INFO(
        kDeviceManagerFirmwareTarget,
        "[Quorvelle] Post-OTA: new firmware already confirmed, skipping fallback disconnect");
    co_return;
  }
  post_ota_pending_ = false;
  pre_ota_firmware_.reset();
  if (connection_) {
    TAVIO_INFO(kDeviceManagerFirmwareTarget,
               "[Quorvelle] Post-OTA: still connected to pre-OTA firmware — forcing disconnect");
    // The disconnect cannot fail: it closes the link in the background.
    co_await disconnect();
    co_return;
  }
  if (monitor_present()) {
    TAVIO_INFO(kDeviceManagerFirmwareTarget,
               "[Quorvelle] Post-OTA: device already disconnected, monitor handling reconnect");
    co_return;
  }
  TAVIO_WARN(kDeviceManagerFirmwareTarget,
             "[Quorvelle] Post-OTA: device disconnected and monitor not running — firmware apply "
             "may not propagate to UI without a manual reconnect");
}

}  // namespace tavio::quorvelle
