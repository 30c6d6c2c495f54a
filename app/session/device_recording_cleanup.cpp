#include "app/session/device_recording_cleanup.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/chunked.h"
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/sync/manager.h"
#include "runtime/time.h"

namespace tavio::app {
namespace {

constexpr const char* kCleanupLog = "app::session::online_session";

namespace qv = ::tavio::quorvelle;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

boost::asio::awaitable<bool> delete_chunked(qv::DeviceManagerHandle handle,
                                            ChunkedRecordingName chunked, std::string name) {
  TAVIO_INFO(kCleanupLog,
             "online_session: deleting chunked recording session from device: date={}, "
             "sess_id={}, name={}",
             chunked.date, chunked.sess_id, redacted_file_name(name));
  auto linked = co_await handle.request_untimed();
  if (!linked) {
    TAVIO_WARN(kCleanupLog,
               "online_session: failed to create sync manager for chunked recording deletion: {} "
               "(date={}, sess_id={}, name={})",
               linked.error().display(), chunked.date, chunked.sess_id,
               redacted_file_name(name));
    co_return false;
  }
  std::shared_ptr<qv::SyncManager> manager = std::move(*linked);
  auto deleting = manager->delete_chunked_session(chunked.date, chunked.sess_id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) {
    TAVIO_WARN(kCleanupLog,
               "online_session: failed to delete chunked recording session from device: {} "
               "(date={}, sess_id={}, name={})",
               deleted.error().display(), chunked.date, chunked.sess_id,
               redacted_file_name(name));
    co_return false;
  }
  TAVIO_INFO(kCleanupLog,
             "online_session: chunked recording session deleted from device: {}/sess_{}",
             chunked.date, chunked.sess_id);
  co_return true;
}

boost::asio::awaitable<bool> delete_legacy(qv::DeviceManagerHandle handle, std::string folder,
                                           std::string name) {
  TAVIO_INFO(kCleanupLog, "online_session: deleting recording file from device: dir={}, name={}",
             folder, redacted_file_name(name));
  auto make = [&](qv::Reply<void> reply) -> qv::DeviceManagerCommand {
    std::vector<qv::PendingRecording> entry{{std::nullopt, name, folder}};
    return qv::command::DeleteRecordings{std::move(entry), std::nullopt, std::move(reply)};
  };
  auto deleted = co_await handle.request_untimed<void>(make);
  if (!deleted) {
    TAVIO_WARN(kCleanupLog,
               "online_session: failed to delete recording from device: {} (dir={}, name={})",
               deleted.error().display(), folder, redacted_file_name(name));
    co_return false;
  }
  TAVIO_INFO(kCleanupLog, "online_session: recording file deleted from device: {}/{}", folder,
             redacted_file_name(name));
  co_return true;
}

}  // namespace

std::optional<ChunkedRecordingName> parse_chunked_recording_name(std::string_view name) {
  constexpr std::string_view kPrefix = "sess_";
  if (name.size() < kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix)
    return std::nullopt;
  std::string_view id = name.substr(kPrefix.size());
  if (ends_with(id, ".mp3")) id.remove_suffix(4);
  if (!qv::protocol::is_valid_sess_id(id)) return std::nullopt;
  std::string date = std::string(id.substr(0, 4)) + "-" + std::string(id.substr(4, 2)) + "-" +
                     std::string(id.substr(6, 2));
  return ChunkedRecordingName{std::move(date), std::string(id)};
}

std::string recording_date_folder(std::string_view name) {
  std::string_view rest = name;
  if (ends_with(rest, ".mp3")) rest.remove_suffix(4);
  if (rest.size() >= 10 &&
      (rest.substr(0, 10) == "encrypted_" || rest.substr(0, 10) == "decrypted_"))
    rest.remove_prefix(10);
  // Split by bytes: a name with multi-byte characters there gives an odd folder, never a failure.
  if (rest.size() < 8) return std::string(name);
  return std::string(rest.substr(0, 4)) + "-" + std::string(rest.substr(4, 2)) + "-" +
         std::string(rest.substr(6, 2));
}

boost::asio::awaitable<bool> delete_device_recording(std::shared_ptr<qv::QuorvelleManager> device,
                                                     std::string device_filename,
                                                     runtime::Duration bound) {
  const std::string folder = recording_date_folder(device_filename);
  if (!device) {
    TAVIO_WARN(kCleanupLog,
               "online_session: Quorvelle plugin not available; skipping file deletion");
    co_return false;
  }
  auto handle = device->handle();
  std::expected<bool, runtime::Elapsed> outcome;
  if (auto chunked = parse_chunked_recording_name(device_filename)) {
    // Named first: g++ 12 destroys temporaries of a co_await twice.
    auto deleting = runtime::timeout(bound, delete_chunked(handle, *chunked, device_filename));
    outcome = co_await std::move(deleting);
  } else {
    auto deleting = runtime::timeout(bound, delete_legacy(handle, folder, device_filename));
    outcome = co_await std::move(deleting);
  }
  if (outcome) co_return *outcome;
  TAVIO_WARN(kCleanupLog,
             "online_session: deleting {} from the device gave up after {} s; the recording stays "
             "on the device",
             redacted_file_name(device_filename), std::chrono::duration_cast<std::chrono::seconds>(bound).count());
  co_return false;
}

}  // namespace tavio::app
