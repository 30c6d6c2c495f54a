#include "plugins/quorvelle/actor/device_manager_command.h"

#include <array>

namespace tavio::quorvelle {

namespace {

constexpr std::array<const char*, kDeviceManagerCommandCount> kNames = {
    "StartScan",
    "StopScan",
    "Connect",
    "Disconnect",
    "StartRecording",
    "PauseRecording",
    "ResumeRecording",
    "StopRecording",
    "GetPendingRecordings",
    "SyncFiles",
    "DeleteRecordings",
    "GetBatteryInfo",
    "GetStorageInfo",
    "CheckBluetooth",
    "ForceReconnect",
    "EnsureConnectedIdle",
    "ForgetDevice",
    "GetSyncManager",
    "SetBulkSyncActive",
    "StopReconnection",
    "ResumeReconnection",
    "TransportNotification",
    "TransportEnded",
    "SetUsbMode",
    "GetUsbMode",
    "StartFirmwareUpdate",
    "CancelFirmwareUpdate",
    "OtaFinished",
    "PostOtaCheck",
    "RequestLinkMode",
    "Ping",
};

}  // namespace

const char* DeviceManagerCommand::name() const { return kNames[value.index()]; }

void DeviceManagerCommand::mark_taken() {
  if (!taken) return;
  (void)taken->send(std::monostate{});
  taken.reset();
}

}  // namespace tavio::quorvelle
