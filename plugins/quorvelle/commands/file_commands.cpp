#include "plugins/quorvelle/commands/file_commands.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/dto/device_file_names.h"
#include "plugins/quorvelle/dto/device_state_dto.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle {

namespace {

// Room for progress steps the UI has not taken yet; a full queue slows the download down.
constexpr std::size_t kProgressQueueCapacity = 64;

boost::asio::awaitable<void> emit_sync_progress(runtime::mpsc::Receiver<SyncProgressDto> progress,
                                                UiEmit emit) {
  while (true) {
    auto step = co_await progress.recv();
    if (!step) co_return;  // the download has let go of its end
    emit(kSyncProgressEvent, nlohmann::json(to_json(*step)));
  }
}

// Always the object, never a bare text: the UI reads error and retryCount, and takes the
// recordings a run wrote before it failed from localFiles.
void emit_sync_failed(const UiEmit& emit, const QuorvelleError& error,
                      SyncFilesReply written = {}) {
  SyncFailedPayload failed{error.display(), 0};
  failed.local_files = std::move(written.local_paths);
  for (auto& [dir, name] : written.recordings) {
    failed.device_files.push_back({std::move(dir), std::move(name)});
  }
  emit(kSyncFailedEvent, nlohmann::json(to_json(failed)));
}

}  // namespace

std::vector<PendingRecordingDto> to_pending_recording_dtos(
    const std::vector<PendingRecording>& files) {
  std::vector<PendingRecordingDto> out;
  out.reserve(files.size());
  for (const auto& file : files) {
    out.push_back({file.dir.value_or(std::string(kNoFolder)), file.name});
  }
  return out;
}

std::vector<PendingRecording> to_device_files(const std::vector<PendingRecordingDto>& files) {
  std::vector<PendingRecording> out;
  out.reserve(files.size());
  for (const auto& file : files) {
    std::optional<std::string> dir;
    if (file.dir != kNoFolder) dir = file.dir;
    out.push_back({std::nullopt, file.name, std::move(dir)});
  }
  return out;
}

boost::asio::awaitable<std::expected<std::vector<PendingRecordingDto>, QuorvelleError>>
get_pending_recordings(const DeviceManagerHandle& manager) {
  auto make = [](Reply<std::vector<PendingRecording>> reply) -> DeviceManagerCommand {
    return command::GetPendingRecordings{std::move(reply)};
  };
  auto listed = co_await manager.request_untimed<std::vector<PendingRecording>>(make);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return to_pending_recording_dtos(*listed);
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> sync_files(
    const DeviceManagerHandle& manager, DeleteRecordingsArgs args, UiEmit emit) {
  if (auto checked = check_device_files(args.files); !checked) {
    emit_sync_failed(emit, checked.error());
    co_return std::unexpected(std::move(checked.error()));
  }
  auto [progress_tx, progress_rx] = runtime::mpsc::channel<SyncProgressDto>(kProgressQueueCapacity);
  auto forwarder =
      runtime::Runtime::current()->spawn(emit_sync_progress(std::move(progress_rx), emit));
  auto make = [files = to_device_files(args.files), progress = std::move(progress_tx)](
                  Reply<SyncFilesReply> reply) mutable -> DeviceManagerCommand {
    return command::SyncFiles{std::move(files), std::move(progress), std::move(reply)};
  };
  auto synced = co_await manager.request_untimed<SyncFilesReply>(
      std::move(make), QuorvelleError::internal("ACTOR_SEND_FAILED"),
      QuorvelleError::internal("ACTOR_REPLY_FAILED"));
  // The actor has let go of the progress queue by the time it answers (or the message never
  // arrived): the last progress event goes out before the final one.
  (void)co_await forwarder.join();
  if (!synced) {
    emit_sync_failed(emit, synced.error());
    co_return std::unexpected(std::move(synced.error()));
  }
  if (synced->failure) {
    auto failure = std::move(*synced->failure);
    emit_sync_failed(emit, failure, std::move(*synced));
    co_return std::unexpected(std::move(failure));
  }
  SyncCompletedPayload completed;
  completed.local_files = std::move(synced->local_paths);
  for (auto& [dir, name] : synced->recordings) {
    completed.device_files.push_back({std::move(dir), std::move(name)});
  }
  emit(kSyncCompletedEvent, nlohmann::json(to_json(completed)));
  co_return std::expected<void, QuorvelleError>{};
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> delete_recordings(
    const DeviceManagerHandle& manager, DeleteRecordingsArgs args) {
  if (auto checked = check_device_files(args.files); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  // The recorder deletes by folder and name: a recording without a folder cannot be named, and
  // passing it over would answer success while it stays on the recorder.
  for (const auto& file : args.files) {
    if (file.dir == kNoFolder) {
      co_return std::unexpected(
          QuorvelleError::invalid_argument("missing dir for delete; expected folder name"));
    }
  }
  auto make = [files =
                   to_device_files(args.files)](Reply<void> reply) mutable -> DeviceManagerCommand {
    return command::DeleteRecordings{std::move(files), std::nullopt, std::move(reply)};
  };
  co_return co_await manager.request_untimed<void>(std::move(make));
}

boost::asio::awaitable<std::expected<StorageInfoDto, QuorvelleError>> get_storage_info(
    const DeviceManagerHandle& manager) {
  auto make = [](Reply<StorageReply> reply) -> DeviceManagerCommand {
    return command::GetStorageInfo{std::move(reply)};
  };
  auto storage = co_await manager.request_untimed<StorageReply>(make);
  if (!storage) co_return std::unexpected(std::move(storage.error()));
  co_return StorageInfoDto{storage->free_mb, storage->total_mb};
}

}  // namespace tavio::quorvelle
