#include "app/session/live_sync_row.h"

#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app {
namespace {

constexpr const char* kRowLog = "app::session::online_session";

using quorvelle::storage::SyncStatus;
using quorvelle::storage::SyncTrackingKey;

SyncTrackingKey tracking_key(const LiveRowKey& key) {
  return SyncTrackingKey::for_device_file(key.user_id, key.device_serial, "", key.device_filename);
}

}  // namespace

boost::asio::awaitable<void> insert_live_sync_row(quorvelle::QuorvelleSyncState& store,
                                                  const LiveRowKey& key,
                                                  const std::string& session_id,
                                                  const std::string& recording_id,
                                                  LiveRowWriter writer) {
  const bool deferred = writer == LiveRowWriter::deferred;
  const auto row = tracking_key(key);
  const auto& name = key.device_filename;
  auto storage = co_await store.storage.lock();
  auto inserted = storage->insert_live_recording(row, session_id);
  if (!inserted) {
    if (deferred) {
      TAVIO_WARN(kRowLog, "online_session: deferred sync_tracking insert failed for {}: {}", redacted_file_name(name),
                 inserted.error().message());
    } else {
      TAVIO_WARN(kRowLog, "online_session: failed to insert sync_tracking record for {}: {}", redacted_file_name(name),
                 inserted.error().message());
    }
    co_return;
  }
  if (deferred) {
    TAVIO_INFO(kRowLog, "online_session: deferred sync_tracking inserted for {}", redacted_file_name(name));
  } else if (writer == LiveRowWriter::stop) {
    TAVIO_INFO(kRowLog, "online_session: sync_tracking live_recording inserted at the stop for {}",
               redacted_file_name(name));
  } else {
    TAVIO_INFO(kRowLog, "online_session: sync_tracking live_recording inserted for {}", redacted_file_name(name));
  }
  auto updated = storage->update_recording_id(row, recording_id);
  if (updated) co_return;
  if (deferred) {
    TAVIO_WARN(kRowLog, "online_session: deferred recording_id update failed for {}: {}", redacted_file_name(name),
               updated.error().message());
  } else {
    TAVIO_WARN(kRowLog, "online_session: failed to persist recording_id for {}: {}", redacted_file_name(name),
               updated.error().message());
  }
}

boost::asio::awaitable<std::optional<std::string>> live_row_session(
    quorvelle::QuorvelleSyncState& store, const LiveRowKey& key) {
  auto storage = co_await store.storage.lock();
  auto found = storage->get_record(tracking_key(key));
  if (!found) {
    TAVIO_WARN(kRowLog, "online_session: failed to read sync_tracking record for {}: {}",
               redacted_file_name(key.device_filename), found.error().message());
    co_return std::nullopt;
  }
  if (!*found) co_return std::nullopt;
  co_return (*found)->session_id.value_or(std::string());
}

boost::asio::awaitable<void> mark_sync_row_stopping(quorvelle::QuorvelleSyncState& store,
                                                    const LiveRowKey& key) {
  const auto& name = key.device_filename;
  auto storage = co_await store.storage.lock();
  auto marked = storage->mark_stopping(tracking_key(key));
  if (!marked) {
    TAVIO_WARN(kRowLog, "online_session: failed to mark sync_tracking row 'stopping' for {}: {}",
               redacted_file_name(name), marked.error().message());
  } else if (*marked) {
    TAVIO_INFO(kRowLog, "online_session: sync_tracking row marked 'stopping' for {}", redacted_file_name(name));
  } else {
    TAVIO_DEBUG(kRowLog,
                "online_session: no live_recording session_created row to mark 'stopping' for {}",
                name);
  }
}

boost::asio::awaitable<void> mark_sync_row_answered(quorvelle::QuorvelleSyncState& store,
                                                    const LiveRowKey& key) {
  const auto& name = key.device_filename;
  auto storage = co_await store.storage.lock();
  // The row keeps the session the start wrote: it names where the audio is.
  auto marked =
      storage->update_status(tracking_key(key), SyncStatus::device_delete_failed,
                             std::string(quorvelle::storage::kUploadedRecorderCopyUnconfirmed));
  if (!marked) {
    TAVIO_WARN(kRowLog, "online_session: failed to mark sync_tracking row answered for {}: {}",
               redacted_file_name(name), marked.error().message());
  } else if (*marked) {
    TAVIO_INFO(kRowLog, "online_session: sync_tracking row answered, recorder copy to delete: {}",
               redacted_file_name(name));
  }
}

boost::asio::awaitable<void> finalize_sync_row(quorvelle::QuorvelleSyncState& store,
                                               const LiveRowKey& key, bool deleted) {
  const auto& name = key.device_filename;
  auto storage = co_await store.storage.lock();
  if (deleted) {
    auto removed = storage->delete_record(tracking_key(key));
    if (!removed) {
      TAVIO_WARN(kRowLog, "online_session: failed to delete sync_tracking record for {}: {}", redacted_file_name(name),
                 removed.error().message());
    } else if (*removed) {
      TAVIO_INFO(kRowLog, "online_session: sync_tracking record deleted for {}", redacted_file_name(name));
    } else {
      TAVIO_DEBUG(kRowLog, "online_session: no sync_tracking record found for {} (may not exist)",
                  name);
    }
    co_return;
  }
  auto updated = storage->update_status(tracking_key(key), SyncStatus::device_delete_failed,
                                        "device file deletion failed during online session stop");
  if (!updated) {
    TAVIO_WARN(kRowLog,
               "online_session: failed to update sync_tracking record to device_delete_failed for "
               "{}: {}",
               redacted_file_name(name), updated.error().message());
    co_return;
  }
  TAVIO_INFO(kRowLog,
             "online_session: sync_tracking record updated to device_delete_failed for {} — bulk "
             "sync will retry",
             redacted_file_name(name));
}

boost::asio::awaitable<void> return_sync_row_to_session_created(
    quorvelle::QuorvelleSyncState& store, const LiveRowKey& key) {
  const auto& name = key.device_filename;
  auto storage = co_await store.storage.lock();
  auto updated =
      storage->update_status(tracking_key(key), SyncStatus::session_created, std::nullopt);
  if (!updated) {
    TAVIO_WARN(kRowLog,
               "online_session: failed to return sync_tracking record to session_created for {}: "
               "{}",
               redacted_file_name(name), updated.error().message());
  } else if (*updated) {
    TAVIO_INFO(kRowLog, "online_session: sync_tracking record returned to session_created for {}",
               redacted_file_name(name));
  }
}

}  // namespace tavio::app
