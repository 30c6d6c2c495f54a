// The recordings kept on the recorder (listing, download into the offline cache, deletion), its
// battery and storage figures, and the check of this computer's Bluetooth. Each runs on the
// actor to its end: a download or a delete holds the actor for its whole length.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "plugins/quorvelle/dto/device_file_names.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/radio.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kDeviceManagerRecordingsOnDeviceTarget = "quorvelle::actor";
constexpr std::uint64_t kProgressStep = 16384;
constexpr std::uint32_t kDefaultDeleteAttempts = 2;

// Recorders that do not answer the folder listing keep their recordings in these.
const std::vector<std::string> kFallbackDirs = {"A", "B", "C", "D"};

std::string local_file_name(const std::string& dir, const std::string& name) {
  return name.ends_with(".mp3") ? dir + "_" + name : dir + "_" + name + ".mp3";
}

// Folder and name end up inside a device command and a local path: one plain component each.
bool safe_recording(const PendingRecording& recording) {
  return is_safe_device_name(recording.name) &&
         (!recording.dir || is_safe_device_name(*recording.dir));
}

QuorvelleError unsafe_name() { return QuorvelleError::invalid_argument("unsafe device file name"); }

// A closed progress channel is no reason to stop the download.
boost::asio::awaitable<void> report(SyncProgressSender& progress, SyncProgressDto dto) {
  (void)co_await progress.send(std::move(dto));
}

// Room for a transfer's reports on their way to the caller; beyond it a report is dropped, as
// the caller's own full channel would drop it.
constexpr std::size_t kRelayedReports = 64;

// Passes a transfer's reports on to the caller, each a sign of life of the actor the download
// holds: bytes arrived, and the next ones are due within the transfer's own limit, or it fails.
// How often a transfer in progress tells the device monitor that the recorder is answering:
// well inside the monitor's silence limit, and rare enough never to fill its queue.
constexpr auto kDeliveringNoticePeriod = std::chrono::seconds(5);

boost::asio::awaitable<void> relay_progress(
    runtime::mpsc::Receiver<SyncProgressDto> reports, SyncProgressSender caller,
    ActorLiveness liveness, std::optional<runtime::mpsc::Sender<DeviceMonitorCommand>> monitor) {
  std::optional<runtime::TimePoint> last_notice;
  for (;;) {
    auto next = co_await reports.recv();
    if (!next) co_return;
    liveness.busy_for(sync::ReceiveLimits{}.notification);
    const auto now = runtime::now();
    if (monitor && (!last_notice || now - *last_notice >= kDeliveringNoticePeriod)) {
      // A full queue means the monitor has notices enough to read.
      (void)monitor->try_send(DeviceMonitorCommand::RecorderDelivering);
      last_notice = now;
    }
    (void)caller.try_send(std::move(*next));
  }
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<PendingRecording>, QuorvelleError>>
DeviceManager::get_pending_recordings() {
  auto manager = make_sync_manager();
  if (!manager) co_return std::unexpected(manager.error());
  // Each listing ends within its overall limit: the actor is busy until then, not wedged.
  context_.liveness.busy_for(sync::ListLimits{}.overall);
  auto listing = (*manager)->list_dirs();
  auto dirs = co_await std::move(listing);
  std::vector<std::string> folders;
  if (dirs && !dirs->empty()) {
    folders = std::move(*dirs);
  } else {
    TAVIO_WARN(kDeviceManagerRecordingsOnDeviceTarget,
               "[Quorvelle] folder listing gave no folder ({}); listing A, B, C and D",
               dirs ? std::string("none reported") : dirs.error().display());
    folders = kFallbackDirs;
  }
  std::vector<PendingRecording> all;
  for (const auto& dir : folders) {
    context_.liveness.busy_for(sync::ListLimits{}.overall);
    auto files_listing = (*manager)->list_files(dir);
    auto files = co_await std::move(files_listing);
    if (!files) co_return std::unexpected(files.error());
    for (auto& file : *files) all.push_back(std::move(file));
  }
  co_return all;
}

boost::asio::awaitable<void> DeviceManager::learn_recorder_state() {
  auto* link = account();
  if (!link || link->said()) co_return;
  // Right after connect the post-connect answer may still be on its way; without it the
  // recorder is asked once more, and counts as recording until it answers.
  auto waiting = link->said_within(kStateReplyDeadline);
  if (co_await std::move(waiting)) co_return;
  (void)co_await ask_recording_state();
}

std::optional<QuorvelleError> DeviceManager::download_refusal() const {
  return context_.recorder_guard->download_refusal(state_.recording_state,
                                                   connection_ && connection_->streaming());
}

void DeviceManager::note_wifi_hold(std::shared_ptr<const WifiLinkHold> hold) {
  context_.recorder_guard->note_wifi_hold(hold);
}

boost::asio::awaitable<std::expected<SyncFilesReply, QuorvelleError>> DeviceManager::sync_files(
    std::vector<PendingRecording> recordings, SyncProgressSender progress) {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  co_await learn_recorder_state();
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  if (auto refused = download_refusal()) co_return std::unexpected(std::move(*refused));
  auto manager = make_sync_manager();
  if (!manager) co_return std::unexpected(manager.error());
  for (const auto& recording : recordings) {
    if (!safe_recording(recording)) co_return std::unexpected(unsafe_name());
  }
  const std::filesystem::path cache = context_.links.offline_cache_dir;
  std::error_code ignored;
  // A folder that cannot be made shows as the first write's failure.
  std::filesystem::create_directories(cache, ignored);

  SyncFilesReply reply;
  // The recordings written so far stay in the cache, and the reply names them beside the
  // failure, so that the caller can take them.
  auto ended_by = [&reply](QuorvelleError failure) {
    reply.failure = std::move(failure);
    return std::move(reply);
  };
  const auto total = static_cast<std::uint32_t>(recordings.size());
  std::uint32_t completed = 0;
  for (const auto& recording : recordings) {
    const std::string label =
        recording.dir ? *recording.dir + "/" + recording.name : recording.name;
    // Asked again for each recording: the recorder may have begun one of its own since.
    if (auto refused = download_refusal()) co_return ended_by(std::move(*refused));
    // Named first: g++ 12 destroys a braced aggregate inside a co_await expression twice.
    SyncProgressDto before{.completed = completed,
                           .total = total,
                           .current_file = label,
                           .bytes_transferred = 0,
                           .bytes_total = 0};
    co_await report(progress, std::move(before));
    if (!recording.dir) {
      co_return ended_by(
          QuorvelleError::protocol("missing dir for download; expected folder name"));
    }
    auto opening = (*manager)->transport().notifications();
    auto stream = co_await std::move(opening);
    if (!stream) co_return ended_by(stream.error());
    // The header is due within the transfer's limit; later, each report renews it.
    context_.liveness.busy_for(sync::ReceiveLimits{}.notification);
    auto [reports_tx, reports_rx] = runtime::mpsc::channel<SyncProgressDto>(kRelayedReports);
    auto relay = runtime::Runtime::current()->spawn(relay_progress(
        std::move(reports_rx), progress, context_.liveness, device_monitor_.commands));
    sync::ProgressSink sink{label, std::move(reports_tx), kProgressStep, completed, total};
    auto receiving = (*manager)->receive_file(
        std::move(*stream), protocol::format_file_transfer_command(*recording.dir, recording.name),
        0, sync::ReceiveMode::Start, std::move(sink));
    // A recording the recorder begins meanwhile streams its audio into the transfer's
    // notifications: the transfer ends there, and none of its bytes is taken for the file.
    auto recording_begun = context_.recorder_guard->recording_reported();
    auto outcome = co_await runtime::select(runtime::on(std::move(receiving)),
                                            runtime::on(std::move(recording_begun)));
    // The sink went with the transfer: the relay ends once it has passed on every report, so
    // they all come before the file's final one.
    (void)co_await relay.join();
    if (outcome.index() == 1 || context_.recorder_guard->recording_state(state_.recording_state) !=
                                    DeviceRecordingState::Idle) {
      TAVIO_WARN(kDeviceManagerRecordingsOnDeviceTarget,
                 "[Quorvelle] sync_files: the recorder began a recording during a transfer; the "
                 "transfer is dropped");
      co_return ended_by(QuorvelleError::internal("RECORDING_ACTIVE"));
    }
    auto& received = std::get<0>(outcome);
    if (!received) co_return ended_by(received.error());
    // The recorder answers a recording it does not hold with an empty transfer: that is no
    // recording, and nothing goes into the cache for it.
    if (received->data.empty()) {
      co_return ended_by(
          QuorvelleError::sync("recording arrived empty (not on the recorder): " + label));
    }

    // The bytes go under a temporary name first: no truncated recording ever stands under the
    // name the application picks up.
    const std::filesystem::path path = cache / local_file_name(*recording.dir, recording.name);
    const std::string_view bytes(reinterpret_cast<const char*>(received->data.data()),
                                 received->data.size());
    auto write = [&path, bytes] { return write_file_atomically(path, bytes); };
    auto written = co_await runtime::Runtime::current()->spawn_blocking(std::move(write));
    if (!written || !*written) {
      const std::string failure = !written ? written.error().to_string() : written->error();
      co_return ended_by(QuorvelleError::sync("write failed: " + failure));
    }
    reply.local_paths.push_back(path.string());
    reply.recordings.emplace_back(*recording.dir, recording.name);
    SyncProgressDto after{.completed = completed + 1,
                          .total = total,
                          .current_file = label,
                          .bytes_transferred = received->total_len,
                          .bytes_total = received->total_len};
    co_await report(progress, std::move(after));
    ++completed;
  }
  co_return reply;
}

boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::delete_recordings(
    std::vector<PendingRecording> recordings, std::optional<std::uint32_t> limit) {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  for (const auto& recording : recordings) {
    if (!safe_recording(recording)) co_return std::unexpected(unsafe_name());
  }
  const std::uint32_t attempts = limit.value_or(kDefaultDeleteAttempts);
  const auto characteristic = command_notify_characteristic();
  for (const auto& recording : recordings) {
    if (!recording.dir) continue;
    std::optional<std::string> last_error;
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
      if (attempt > 0) {
        TAVIO_INFO(kDeviceManagerRecordingsOnDeviceTarget,
                   "delete_recordings: retry {}/{} for {}/{}", attempt, attempts - 1,
                   *recording.dir, redacted_file_name(recording.name));
      }
      if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
      auto opening = connection_->transport.notifications();
      auto stream = co_await std::move(opening);
      if (!stream) co_return std::unexpected(stream.error());
      auto sending = connection_->transport.send_command(
          protocol::format_delete_command(*recording.dir, recording.name));
      auto sent = co_await std::move(sending);
      if (!sent) co_return std::unexpected(sent.error());
      context_.liveness.busy_for(kDeleteReplyDeadline);
      auto outcome = co_await await_delete_reply(*stream, characteristic);
      if (outcome) {
        last_error.reset();
        break;
      }
      last_error = outcome.error();
    }
    if (last_error) co_return std::unexpected(QuorvelleError::sync(*last_error));
  }
  if (connection_) {
    auto refreshing =
        connection_->transport.send_command(std::string(protocol::kAfterDeleteCommand));
    (void)co_await std::move(refreshing);
  }
  co_return std::expected<void, QuorvelleError>{};
}

boost::asio::awaitable<std::expected<std::uint8_t, QuorvelleError>>
DeviceManager::get_battery_info() {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  const auto characteristic = command_notify_characteristic();
  // Opened before the question, so an early answer is not missed.
  auto opening = connection_->transport.notifications();
  auto stream = co_await std::move(opening);
  if (!stream) co_return std::unexpected(stream.error());
  auto sending = connection_->transport.send_command(std::string(protocol::kBatteryCommand));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(sent.error());
  auto level = co_await await_battery_reply(*stream, characteristic);
  if (!level) co_return std::unexpected(level.error());
  auto next = state_;
  next.battery_level = *level;
  publish(std::move(next));
  co_return *level;
}

boost::asio::awaitable<std::expected<StorageReply, QuorvelleError>>
DeviceManager::get_storage_info() {
  if (!connection_) co_return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  const auto characteristic = command_notify_characteristic();
  auto opening = connection_->transport.notifications();
  auto stream = co_await std::move(opening);
  if (!stream) co_return std::unexpected(stream.error());
  auto sending = connection_->transport.send_command(std::string(protocol::kStorageCommand));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(sent.error());
  auto storage = co_await await_storage_reply(*stream, characteristic);
  if (!storage) co_return std::unexpected(storage.error());
  auto next = state_;
  next.storage_free_mb = storage->free_mb;
  next.storage_total_mb = storage->total_mb;
  publish(std::move(next));
  co_return *storage;
}

boost::asio::awaitable<BluetoothStatusDto> DeviceManager::check_bluetooth() {
  // This platform has no separate Bluetooth permission: it is always granted.
  TAVIO_DEBUG(kDeviceManagerRecordingsOnDeviceTarget,
              "check_bluetooth: detailed permission state = Authorized");
  BluetoothStatusDto status;
  status.permission_status = "granted";
  auto central = context_.links.ble.central;
  if (central) {
    auto query = [central] { return ble::check_bluetooth_state(central); };
    auto answered = co_await runtime::Runtime::current()->spawn_blocking(std::move(query));
    // A query that could not run says nothing against the radio.
    status.available = answered ? *answered : true;
  }
  if (!status.available)
    TAVIO_WARN(kDeviceManagerRecordingsOnDeviceTarget, "check_bluetooth: Bluetooth is powered off");
  co_return status;
}

boost::asio::awaitable<bool> DeviceManager::dispatch_device_file_messages(
    DeviceManagerCommand& command) {
  if (auto* request = std::get_if<command::GetPendingRecordings>(&command.value)) {
    auto reply = std::move(request->reply);
    auto listed = co_await get_pending_recordings();
    (void)reply.send(std::move(listed));
    co_return true;
  }
  if (auto* request = std::get_if<command::SyncFiles>(&command.value)) {
    auto reply = std::move(request->reply);
    auto syncing = sync_files(std::move(request->recordings), std::move(request->progress));
    auto synced = co_await std::move(syncing);
    (void)reply.send(std::move(synced));
    co_return true;
  }
  if (auto* request = std::get_if<command::DeleteRecordings>(&command.value)) {
    auto reply = std::move(request->reply);
    auto deleting = delete_recordings(std::move(request->recordings), request->attempts);
    auto deleted = co_await std::move(deleting);
    (void)reply.send(std::move(deleted));
    co_return true;
  }
  if (auto* request = std::get_if<command::GetBatteryInfo>(&command.value)) {
    auto reply = std::move(request->reply);
    auto level = co_await get_battery_info();
    (void)reply.send(std::move(level));
    co_return true;
  }
  if (auto* request = std::get_if<command::GetStorageInfo>(&command.value)) {
    auto reply = std::move(request->reply);
    auto storage = co_await get_storage_info();
    (void)reply.send(std::move(storage));
    co_return true;
  }
  if (auto* request = std::get_if<command::CheckBluetooth>(&command.value)) {
    auto reply = std::move(request->reply);
    auto status = co_await check_bluetooth();
    (void)reply.send(std::move(status));
    co_return true;
  }
  co_return false;
}

}  // namespace tavio::quorvelle
