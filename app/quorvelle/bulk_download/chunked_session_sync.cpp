#include "app/quorvelle/bulk_download/chunked_session_sync.h"

#include "app/quorvelle/bulk_download/helpers.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/chunked.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kChunkedSessionSyncTarget = "app::quorvelle::bulk_download::chunked";

// The session was handed over earlier; only its deletion from the recorder is left.
boost::asio::awaitable<ChunkedSessionOutcome> retry_session_delete(
    const ChunkedPathContext& context, const std::string& date, const std::string& sess_id,
    const storage::SyncTrackingKey& key) {
  auto deleted = co_await context.source.delete_chunked_session(date, sess_id);
  auto store = co_await context.sync_state->storage.lock();
  if (deleted) {
    TAVIO_INFO(kChunkedSessionSyncTarget,
               "[bulk_download/chunked] D_SESS retry succeeded for {}/{}", date, sess_id);
    if (auto gone = store->delete_record(key); !gone) {
      TAVIO_WARN(kChunkedSessionSyncTarget,
                 "[bulk_download/chunked] Failed to delete tracking row for {} after D_SESS "
                 "retry: {}",
                 redacted_file_name(key.device_filename), gone.error().message());
    }
    co_return ChunkedSessionOutcome::skipped("delete_retry_succeeded");
  }
  TAVIO_WARN(kChunkedSessionSyncTarget, "[bulk_download/chunked] D_SESS retry failed for {}/{}: {}",
             date, sess_id, deleted.error());
  (void)store->update_status(key, storage::SyncStatus::device_delete_failed, deleted.error());
  co_return ChunkedSessionOutcome::skipped("delete_retry_failed");
}

// The live recording of this session whose stop could not delete it from the recorder.
boost::asio::awaitable<std::optional<storage::SyncTrackingKey>> live_row_awaiting_delete(
    const ChunkedPathContext& context, const std::string& sess_id) {
  auto store = co_await context.sync_state->storage.lock();
  auto found = find_session_row(*store, context, sess_id, [](const auto& row) {
    return row.source_type == "live_recording" &&
           row.status == storage::to_text(storage::SyncStatus::device_delete_failed);
  });
  if (!found) {
    TAVIO_WARN(kChunkedSessionSyncTarget,
               "[bulk_download/chunked] live device-delete retry lookup failed for sess_id {}: {}",
               sess_id, found.error().message());
    co_return std::nullopt;
  }
  if (!*found) co_return std::nullopt;
  co_return (*found)->key();
}

boost::asio::awaitable<ChunkedSessionOutcome> retry_live_delete(
    const ChunkedPathContext& context, const std::string& date, const std::string& sess_id,
    const storage::SyncTrackingKey& live) {
  const std::string& live_filename = live.device_filename;
  auto deleted = co_await context.source.delete_chunked_session(date, sess_id);
  auto store = co_await context.sync_state->storage.lock();
  if (deleted) {
    TAVIO_INFO(kChunkedSessionSyncTarget,
               "[bulk_download/chunked] D_SESS retry succeeded for live recording {}/{} ({})", date,
               sess_id, redacted_file_name(live_filename));
    if (auto gone = store->delete_record(live); !gone) {
      TAVIO_WARN(kChunkedSessionSyncTarget,
                 "[bulk_download/chunked] Failed to delete live tracking row for {} after D_SESS "
                 "retry: {}",
                 redacted_file_name(live_filename), gone.error().message());
      if (auto marked =
              store->update_status(live, storage::SyncStatus::completed, gone.error().message());
          !marked) {
        TAVIO_WARN(kChunkedSessionSyncTarget,
                   "[bulk_download/chunked] Failed to mark live tracking row completed after "
                   "D_SESS retry for {}: {}",
                   redacted_file_name(live_filename), marked.error().message());
      }
    }
    co_return ChunkedSessionOutcome::skipped("live_delete_retry_succeeded");
  }
  TAVIO_WARN(kChunkedSessionSyncTarget,
             "[bulk_download/chunked] D_SESS retry failed for live recording {}/{} ({}): {}", date,
             sess_id, redacted_file_name(live_filename), deleted.error());
  if (auto kept =
          store->update_status(live, storage::SyncStatus::device_delete_failed, deleted.error());
      !kept) {
    TAVIO_WARN(kChunkedSessionSyncTarget,
               "[bulk_download/chunked] Failed to persist device_delete_failed for live recording "
               "{}: {}",
               redacted_file_name(live_filename), kept.error().message());
  }
  co_return ChunkedSessionOutcome::skipped("live_delete_retry_failed");
}

}  // namespace

boost::asio::awaitable<ChunkedSessionOutcome> sync_chunked_session(
    const ChunkedPathContext& context, std::string date, std::string sess_id, std::uint32_t index,
    std::uint32_t total) {
  // Date and session id become a local folder and fields of device commands.
  const std::string device_filename = chunked_session_filename(sess_id);
  if (auto safe = validate_device_file(date, device_filename); !safe) {
    co_return ChunkedSessionOutcome::failed(safe.error().debug());
  }
  const auto key = chunked_session_key(context, date, sess_id);

  ResumeCandidate resume;
  {
    auto store = co_await context.sync_state->storage.lock();
    auto row = store->get_record(key);
    if (!row) {
      TAVIO_WARN(kChunkedSessionSyncTarget,
                 "[bulk_download/chunked] storage lookup failed for {}: {}",
                 redacted_file_name(device_filename), row.error().message());
    } else if (*row) {
      const auto& status = (*row)->status;
      if (status == storage::to_text(storage::SyncStatus::upload_pending)) {
        co_return ChunkedSessionOutcome::skipped("already_tracked");
      }
      if (status != storage::to_text(storage::SyncStatus::device_delete_failed)) {
        resume = ResumeCandidate{(*row)->session_id, (*row)->recording_id, {}};
        if (resume.recording_id) resume.answered_chunks = storage::uploaded_chunk_indexes(**row);
      } else {
        store.unlock();
        co_return co_await retry_session_delete(context, date, sess_id, key);
      }
    }
  }

  const auto live = co_await live_row_awaiting_delete(context, sess_id);
  if (live) co_return co_await retry_live_delete(context, date, sess_id, *live);

  auto retrieved = co_await retrieve_session_chunks(context, date, sess_id, index, total);
  if (auto* ended = std::get_if<ChunkedSessionOutcome>(&retrieved)) co_return std::move(*ended);
  co_return co_await hand_off_chunked_session(context, date, sess_id, resume,
                                              std::move(std::get<RetrievedChunks>(retrieved)));
}

}  // namespace tavio::app::quorvelle
