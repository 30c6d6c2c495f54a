#pragma once
// The device-manager actor's message: 31 variants in a fixed order. A variant that expects an
// answer carries a one-shot reply sender; the actor sends exactly one reply per such message,
// and a reply whose receiver is gone is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "plugins/quorvelle/actor/connect_intent.h"
#include "plugins/quorvelle/actor/device_manager_records.h"
#include "plugins/quorvelle/actor/ota_messages.h"
#include "plugins/quorvelle/dto/command_records.h"
#include "plugins/quorvelle/dto/device_state_dto.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace tavio::quorvelle {

// The file-transfer handle over the live link (built with the file-sync manager).
class SyncManager;

template <typename T>
using Reply = runtime::oneshot::Sender<std::expected<T, QuorvelleError>>;

using DiscoverySink = runtime::mpsc::Sender<DiscoveredDevice>;
using SyncProgressSender = runtime::mpsc::Sender<SyncProgressDto>;

// The stop's wait for the recorder's report that it stopped, when the caller names none.
inline constexpr std::chrono::seconds kStopReportWait{30};

namespace command {

struct StartScan {
  std::optional<DiscoverySink> sink;
  std::uint64_t generation = 0;
  Reply<std::vector<DiscoveredDevice>> reply;
  std::chrono::nanoseconds duration{};
};
struct StopScan {
  Reply<void> reply;
};
struct Connect {
  std::string device_id;
  std::string binding_code;  // a secret: never logged
  Reply<ConnectReply> reply;
};
struct Disconnect {
  Reply<void> reply;
};
struct StartRecording {
  std::string session_id;
  Reply<void> reply;
};
struct PauseRecording {
  Reply<void> reply;
};
struct ResumeRecording {
  Reply<void> reply;
};
// Answers the session id of the recording that was stopped. While an app-managed stream runs,
// the stop waits up to `report_wait` for the recorder's report that it stopped, so that the
// stream ends with the recorder's last packet.
// What a stop learnt of the recording it stopped.
struct StoppedRecording {
  std::string session_id;
  // The recorder's name of the recording, when it reported one.
  std::optional<std::string> file_name;
  // The recorder reported the stop (or had nothing to stop); false: it may still record, and the
  // published state says what it answered when asked.
  bool confirmed = true;
  // Live audio of this session's recording that came with no stream open, counted lost.
  std::uint64_t lost_without_stream = 0;
};
struct StopRecording {
  Reply<StoppedRecording> reply;
  std::chrono::nanoseconds report_wait = kStopReportWait;
};
struct GetPendingRecordings {
  Reply<std::vector<PendingRecording>> reply;
};
struct SyncFiles {
  std::vector<PendingRecording> recordings;
  SyncProgressSender progress;
  Reply<SyncFilesReply> reply;
};
struct DeleteRecordings {
  std::vector<PendingRecording> recordings;
  std::optional<std::uint32_t> attempts;
  Reply<void> reply;
};
struct GetBatteryInfo {
  Reply<std::uint8_t> reply;
};
struct GetStorageInfo {
  Reply<StorageReply> reply;
};
struct CheckBluetooth {
  Reply<BluetoothStatusDto> reply;
};
// Both reconnect requests answer the binding code in use, if any.
struct ForceReconnect {
  std::optional<std::string> device_name;
  std::optional<std::string> server_binding_code;  // a secret: never logged
  ConnectIntent intent;
  Reply<std::optional<std::string>> reply;
};
struct EnsureConnectedIdle {
  std::optional<std::string> device_name;
  std::optional<std::string> server_binding_code;  // a secret: never logged
  ConnectIntent intent;
  Reply<std::optional<std::string>> reply;
};
struct ForgetDevice {
  Reply<void> reply;
};
struct GetSyncManager {
  Reply<std::shared_ptr<SyncManager>> reply;
  // A Wi-Fi set-up's hold on the recorder (none for other users of the link).
  std::shared_ptr<const WifiLinkHold> wifi_hold = nullptr;
  // The link is for downloads: refused while the recorder cannot serve one (RecorderGuard).
  bool for_download = false;
};
struct SetBulkSyncActive {
  bool active = false;
};
struct StopReconnection {};
struct ResumeReconnection {};
struct TransportNotification {
  std::string text;
};
struct TransportEnded {};
// Both USB-mode requests answer the mode the recorder reports: none when its answer is neither
// on nor off.
struct SetUsbMode {
  Reply<std::optional<bool>> reply;
  bool enabled = false;
};
struct GetUsbMode {
  Reply<std::optional<bool>> reply;
};
struct StartFirmwareUpdate {
  FirmwareSource source;
  std::unique_ptr<OtaEventSink> sink;
  Reply<void> reply;
  TransportKind mode = TransportKind::Ble;
};
struct CancelFirmwareUpdate {
  Reply<void> reply;
};
struct OtaFinished {
  OtaEvent event;
  std::shared_ptr<OtaEventSink> sink;
};
struct PostOtaCheck {};
struct RequestLinkMode {
  Reply<void> reply;
  LinkMode mode = LinkMode::Balanced;
};
// The supervisor's heartbeat: answered at once with an empty reply.
struct Ping {
  runtime::oneshot::Sender<std::monostate> reply;
};

}  // namespace command

struct DeviceManagerCommand {
  using Value =
      std::variant<command::StartScan, command::StopScan, command::Connect, command::Disconnect,
                   command::StartRecording, command::PauseRecording, command::ResumeRecording,
                   command::StopRecording, command::GetPendingRecordings, command::SyncFiles,
                   command::DeleteRecordings, command::GetBatteryInfo, command::GetStorageInfo,
                   command::CheckBluetooth, command::ForceReconnect, command::EnsureConnectedIdle,
                   command::ForgetDevice, command::GetSyncManager, command::SetBulkSyncActive,
                   command::StopReconnection, command::ResumeReconnection,
                   command::TransportNotification, command::TransportEnded, command::SetUsbMode,
                   command::GetUsbMode, command::StartFirmwareUpdate, command::CancelFirmwareUpdate,
                   command::OtaFinished, command::PostOtaCheck, command::RequestLinkMode,
                   command::Ping>;
  Value value;
  // Told when the actor begins to handle the message: a timed request counts its limit from
  // then, not while the message waits behind earlier ones.
  std::optional<runtime::oneshot::Sender<std::monostate>> taken;

  template <typename M>
  requires(!std::is_same_v<std::decay_t<M>, DeviceManagerCommand> &&
           std::is_constructible_v<Value, M>) DeviceManagerCommand(M message)
      : value(std::move(message)) {}  // NOLINT: every message converts

  // "StartScan", "Ping": the variant's name, for logs.
  const char* name() const;
  // Tells the waiting caller, if one asked, that the handling begins.
  void mark_taken();
};

inline constexpr std::size_t kDeviceManagerCommandCount =
    std::variant_size_v<DeviceManagerCommand::Value>;
static_assert(kDeviceManagerCommandCount == 31);

using ActorQueueSender = runtime::mpsc::Sender<DeviceManagerCommand>;
using ActorQueueReceiver = runtime::mpsc::Receiver<DeviceManagerCommand>;

}  // namespace tavio::quorvelle
