// The device manager following the recorder: its "MCU&…" reports brought into the published
// state and the app-managed stream kept in step, and the end of the link as the actor sees it.
#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "base/rfc3339.h"
#include "base/uuid.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/protocol/version_order.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kDeviceManagerNotificationsTarget = "quorvelle::actor";

using Kind = protocol::McuNotification::Kind;

// Decimal digits with an optional leading "+", nothing else, within the type's range.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string_view> rest_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

void fill_session_fields(DeviceState& state) {
  if (!state.session_id) state.session_id = random_uuid_v4();
  if (!state.recording_started_at) {
    state.recording_started_at = time_text::rfc3339_utc(runtime::wall_now());
  }
}

std::string debug_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

boost::asio::awaitable<void> DeviceManager::handle_transport_event(std::string_view text) {
  const bool was_active = state_.recording_state != DeviceRecordingState::Idle;
  const auto notification = protocol::parse_mcu_notification(text);
  switch (notification.kind) {
    case Kind::RecordingStarted: {
      const auto name = protocol::recording_started_file_name(text);
      if (name) {
        TAVIO_INFO(kDeviceManagerNotificationsTarget, "[Quorvelle] recording filename captured: {}",
                   redacted_file_name(*name));
      }
      auto* link = account();
      // A late answer of a start that a later report overtook names its recording and changes
      // nothing else; neither does the report of another recording beside the app's stream.
      if (link && (link->said() != DeviceRecordingState::Recording ||
                   (streaming() && link->current_session() != state_.session_id))) {
        co_return;
      }
      auto next = state_;
      next.recording_state = DeviceRecordingState::Recording;
      next.recording_pre_existing = false;
      // A session's recording keeps its session; only one the recorder began itself gets one.
      if (link && !next.session_id) next.session_id = link->current_session();
      fill_session_fields(next);
      // The account's name of the recording it holds now: a late name of an older recording
      // is that recording's, never the one this state tells of.
      if (link) {
        if (const auto held = link->current_name()) next.recording_file_name = *held;
      } else if (name) {
        next.recording_file_name = std::string(*name);
      }
      publish(std::move(next));
      co_return;
    }
    case Kind::RecordingStopped: {
      // The answer to the stop of an older recording does not end the one the stream carries.
      if (streaming() && !account()->stream_recording_ended()) co_return;
      if (streaming()) {
        // Live audio that still comes into the stream takes the report back: the stream and the
        // published state go on with the recording.
        co_await runtime::sleep(kStopReportGrace);
        if (streaming() && !account()->stream_recording_ended()) {
          TAVIO_WARN(kDeviceManagerNotificationsTarget, "{}", kAudioAfterStopReport);
          co_return;
        }
      }
      publish_recording_ended();
      if (was_active) co_await end_app_stream();
      co_return;
    }
    case Kind::RecordingPaused:
      co_await follow_pause_or_resume(true);
      co_return;
    case Kind::RecordingResumed:
      co_await follow_pause_or_resume(false);
      co_return;
    case Kind::OtaReady:
    case Kind::OtaAck:
    case Kind::OtaComplete:
    case Kind::OtaError:
      TAVIO_DEBUG(kDeviceManagerNotificationsTarget, "[Quorvelle] OTA response: {}", text);
      co_return;
    case Kind::WifiCredentials:
      // The pass phrase never reaches a log.
      TAVIO_DEBUG(kDeviceManagerNotificationsTarget, "[Quorvelle] WiFi response: MCU&WIFI&{}",
                  notification.network_name);
      co_return;
    case Kind::WifiRadioOn:
    case Kind::WifiTransferAck:
    case Kind::WifiHotspotClosed:
    case Kind::WifiStatus:
      TAVIO_DEBUG(kDeviceManagerNotificationsTarget, "[Quorvelle] WiFi response: {}", text);
      co_return;
    case Kind::UsbMode: {
      TAVIO_INFO(kDeviceManagerNotificationsTarget, "[Quorvelle] MCU&USB → usb_mode_enabled={}",
                 notification.usb_enabled);
      auto next = state_;
      next.usb_mode_enabled = notification.usb_enabled;
      publish(std::move(next));
      co_return;
    }
    case Kind::FileOrFirmwareInfo:
    case Kind::Other:
      break;
  }
  co_await handle_report(text, was_active);
}

boost::asio::awaitable<void> DeviceManager::handle_report(std::string_view text, bool was_active) {
  if (const auto rest = rest_after(text, protocol::kBatteryReplyPrefix)) {
    // The monitor counts any battery answer as a sign of life, parsable or not.
    if (monitor_present()) device_monitor_.send_command(DeviceMonitorCommand::BatteryResponse);
    if (const auto level = parse_decimal<std::uint8_t>(*rest)) {
      auto next = state_;
      next.battery_level = *level;
      publish(std::move(next));
    }
    co_return;
  }
  if (const auto rest = rest_after(text, "MCU&SPA&")) {
    const auto fields = protocol::split_fields(*rest);
    if (fields.size() < 2) co_return;
    const auto free_mb = parse_decimal<std::uint64_t>(fields[0]);
    const auto total_mb = parse_decimal<std::uint64_t>(fields[1]);
    if (!free_mb || !total_mb) co_return;
    auto next = state_;
    next.storage_free_mb = *free_mb;
    next.storage_total_mb = *total_mb;
    publish(std::move(next));
    co_return;
  }
  if (const auto rest = rest_after(text, "MCU&FNAME&")) {
    const auto separator = rest->find('&');
    const std::string_view name = rest->substr(0, separator);
    if (name.empty()) co_return;
    // Only a name the account gave the recording the recorder holds now.
    if (auto* link = account(); link && link->current_name() != name) co_return;
    auto next = state_;
    next.recording_file_name = std::string(name);
    if (separator != std::string_view::npos) {
      if (const auto duration = parse_decimal<std::uint64_t>(rest->substr(separator + 1))) {
        next.recording_duration_secs = *duration;
      }
    }
    TAVIO_INFO(kDeviceManagerNotificationsTarget, "[Quorvelle] MCU&FNAME → file={}, duration={}s",
               redacted_file_name(name),
               next.recording_duration_secs ? fmt::format("Some({})", *next.recording_duration_secs)
                                            : std::string("None"));
    publish(std::move(next));
    co_return;
  }
  if (const auto rest = rest_after(text, "MCU&FW&")) {
    const std::string version(*rest);
    auto next = state_;
    next.firmware_version = version;
    next.firmware_v2_or_later =
        protocol::firmware_version_cmp(version, "2.0.0") != std::strong_ordering::less;
    publish(std::move(next));
    if (post_ota_pending_ && pre_ota_firmware_ != version) {
      TAVIO_INFO(kDeviceManagerNotificationsTarget,
                 "[Quorvelle] Post-OTA: firmware version changed ({} → {}) — clearing "
                 "post_ota_pending",
                 debug_text(pre_ota_firmware_), version);
      post_ota_pending_ = false;
      pre_ota_firmware_.reset();
    }
    co_return;
  }
  if (auto reported = reported_recording_state(text)) {
    auto* link = account();
    // The account's reading, not the text's: an answer a later report overtook says nothing new,
    // and one that answers an older question does not end the stream of a newer recording.
    if (link) {
      if (streaming() && !link->stream_recording_ended()) co_return;
      if (link->said()) reported = link->said();
    }
    const auto recording_state = *reported;
    // The recording of an unconfirmed stop is the app's own, not one the recorder began.
    const bool stopped_session = link && link->current_session().has_value();
    const bool pre_existing = recording_state != DeviceRecordingState::Idle && !stopped_session;
    TAVIO_INFO(kDeviceManagerNotificationsTarget,
               "[Quorvelle] MCU&STE& → {} (post-connect async, pre_existing={})",
               to_log_text(recording_state), pre_existing);
    if (stopped_session && recording_state == DeviceRecordingState::Idle) {
      publish_recording_ended();
      co_return;
    }
    auto next = state_;
    next.recording_state = recording_state;
    next.recording_pre_existing = pre_existing;
    publish(std::move(next));
    if (pre_existing && !state_.recording_file_name && connection_) {
      // The name did not come with the post-connect answers: ask once more.
      (void)link->ask(RecorderQuestion::name);
      auto sending = connection_->transport.send_command(std::string(protocol::kFileNameCommand));
      auto sent = co_await std::move(sending);
      if (!sent) {
        TAVIO_WARN(kDeviceManagerNotificationsTarget, "[Quorvelle] fallback APP&FNAME failed: {}",
                   sent.error().display());
      }
    }
    if (was_active && recording_state == DeviceRecordingState::Idle) co_await end_app_stream();
  }
}

boost::asio::awaitable<void> DeviceManager::follow_pause_or_resume(bool pause) {
  const DeviceRecordingState prior = state_.recording_state;
  const bool pre_existing = state_.recording_pre_existing;
  const std::string_view report = pause ? "MCU&PAU" : "MCU&RESU";
  const std::string_view call = pause ? "pause" : "resume";
  const std::string_view target = pause ? "Paused" : "Recording";
  if (!pre_existing) {
    TAVIO_INFO(kDeviceManagerNotificationsTarget,
               "[Quorvelle] {} received: forcing stream_processor.{}() (prior_state={} -> {}, "
               "pre_existing={})",
               report, call, to_log_text(prior), target, pre_existing);
    // The stream follows the device even from Idle; a missing processor changes nothing here.
    if (pause) {
      (void)co_await context_.stream_processor.pause();
    } else {
      (void)co_await context_.stream_processor.resume();
    }
  } else {
    TAVIO_DEBUG(kDeviceManagerNotificationsTarget,
                "[Quorvelle] {} received: skipping stream_processor.{}() (prior_state={} -> {}, "
                "pre_existing={}; no app-managed stream)",
                report, call, to_log_text(prior), target, pre_existing);
  }
  auto next = state_;
  next.recording_state = pause ? DeviceRecordingState::Paused : DeviceRecordingState::Recording;
  fill_session_fields(next);
  publish(std::move(next));
}

bool DeviceManager::streaming() const { return connection_ && connection_->streaming(); }

boost::asio::awaitable<void> DeviceManager::end_app_stream() {
  // Held until the stop is answered: an input that closed first would end the stream as failed.
  std::optional<AudioSender> input;
  if (connection_) {
    input = connection_->audio->detach();
    connection_->audio->account()->stream_closed();
  }
  (void)co_await context_.stream_processor.stop();
}

boost::asio::awaitable<void> DeviceManager::on_transport_ended() {
  TAVIO_WARN(kDeviceManagerNotificationsTarget,
             "[Quorvelle] transport ended: device_id={}, was_recording={}",
             state_.device_id.value_or(""), state_.recording_state != DeviceRecordingState::Idle);
  if (connection_) {
    auto ended = std::move(*connection_);
    connection_.reset();
    // The link is already gone: nothing to ask of the transport.
    co_await ActiveConnection::teardown(std::move(ended), context_.stream_processor, false);
  }
  last_disconnect_at_ = runtime::now();
  reset_ble_adapter();
  if (ota_) {
    TAVIO_WARN(kDeviceManagerNotificationsTarget,
               "[Quorvelle] transport ended during OTA — cancelling OTA");
    cancel_ota();
  }
}

}  // namespace tavio::quorvelle
