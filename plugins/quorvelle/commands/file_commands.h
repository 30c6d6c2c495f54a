#pragma once
// The recordings kept on the recorder as the UI calls for them: the list, the download into the
// offline cache (with its progress and outcome events), deletion and the storage figures. Each
// waits for the device manager as long as it takes.
//
// A recording the recorder lists without a folder reaches the UI with the folder "?"; given back,
// "?" means "no folder": a download of it fails with the missing-folder error, and a deletion
// refuses it before anything is sent, so no folderless command ever reaches the recorder.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/actor/device_manager_records.h"
#include "plugins/quorvelle/dto/command_records.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"

namespace tavio::quorvelle {

class DeviceManagerHandle;

inline constexpr std::string_view kSyncProgressEvent = "quorvelle:sync_progress";
inline constexpr std::string_view kSyncCompletedEvent = "quorvelle:sync_completed";
inline constexpr std::string_view kSyncFailedEvent = "quorvelle:sync_failed";
// The folder shown for a recording the recorder lists without one.
inline constexpr std::string_view kNoFolder = "?";

std::vector<PendingRecordingDto> to_pending_recording_dtos(
    const std::vector<PendingRecording>& files);
// "?" becomes an absent folder.
std::vector<PendingRecording> to_device_files(const std::vector<PendingRecordingDto>& files);

boost::asio::awaitable<std::expected<std::vector<PendingRecordingDto>, QuorvelleError>>
get_pending_recordings(const DeviceManagerHandle& manager);

// Emits "quorvelle:sync_progress" per progress step, then "quorvelle:sync_completed" or, on any
// failure, "quorvelle:sync_failed" with {error, retryCount} and the recordings written before
// it; every progress event goes out before the final one. The device manager refuses the
// download while the recorder is busy elsewhere (recording, or lent to a Wi-Fi link).
boost::asio::awaitable<std::expected<void, QuorvelleError>> sync_files(
    const DeviceManagerHandle& manager, DeleteRecordingsArgs args, UiEmit emit);

boost::asio::awaitable<std::expected<void, QuorvelleError>> delete_recordings(
    const DeviceManagerHandle& manager, DeleteRecordingsArgs args);

boost::asio::awaitable<std::expected<StorageInfoDto, QuorvelleError>> get_storage_info(
    const DeviceManagerHandle& manager);

}  // namespace tavio::quorvelle
