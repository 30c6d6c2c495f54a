/*
 * Turns the retrieved chunks of one session into an upload task for the engine. The session's row
 * is set to upload_pending first, so that progress and completion have a row to work on; then the
 * downloaded event goes out, a server session is chosen (from the resume data, else by lookup,
 * else none) and the task is submitted. The store lock is taken anew for each step and is not held
 * while the engine is awaited. An accepted task takes over the chunk files; a refused one leaves
 * the row at upload_failed.
 */
#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "app/quorvelle/bulk_download/chunked_progress.h"
#include "app/quorvelle/bulk_download/chunked_session_sync.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/submission.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/utils/timezone.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/chunked.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kChunkedHandoffTarget = "app::quorvelle::bulk_download::chunked";

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

// The server session and recording to go on with, and the key of the other row that holds them,
// which is handed to the completion. With all three empty the task names no existing session.
struct Attach {
  std::optional<std::string> session_id;
  std::optional<std::string> recording_id;
  std::optional<storage::SyncTrackingKey> live_row;
};

// The live recording (or earlier bulk row) that already has a server session for this session,
// found by any of the forms its id is filed under.
boost::asio::awaitable<Attach> hybrid_attach(const ChunkedPathContext& context,
                                             const storage::SyncTrackingKey& key,
                                             const std::string& sess_id) {
  auto store = co_await context.sync_state->storage.lock();
  // Any hit will do, since the search yields rows that have a cloud session; that is why the
  // session id is dereferenced below without a test.
  auto found = find_session_row(*store, context, sess_id, [](const auto&) { return true; });
  if (!found) {
    TAVIO_WARN(kChunkedHandoffTarget,
               "[bulk_download/chunked] Hybrid lookup failed for sess_id {}: {} — continuing "
               "with a fresh server session",
               sess_id, found.error().message());
    co_return Attach{};
  }
  if (!*found) co_return Attach{};
  const auto& match = **found;
  TAVIO_INFO(kChunkedHandoffTarget,
             "[bulk_download/chunked] Hybrid attach: sess_id {} → existing live-recording "
             "session {} (matched device_filename {}, recording_id={})",
             sess_id, match.session_id.value_or(""), redacted_file_name(match.device_filename),
             debug_option(match.recording_id));
  (void)store->update_session_id(key, *match.session_id);
  // A match can have a server session but no recording yet; then just the session is carried over.
  if (match.recording_id) (void)store->update_recording_id(key, *match.recording_id);
  // The match's own key is returned, because that row may be filed under the recorder's serial
  // instead of the run's.
  co_return Attach{match.session_id, match.recording_id, match.key()};
}

// The live recording whose server session an earlier run attached this session to: its row
// still waits for the session's upload to finish, which clears it.
boost::asio::awaitable<std::optional<storage::SyncTrackingKey>> resumed_live_row(
    const ChunkedPathContext& context, const std::string& sess_id, const std::string& session_id) {
  auto store = co_await context.sync_state->storage.lock();
  // Both tests are needed: the session's own bulk row can carry the same server session id from an
  // earlier run, and it must not be taken for the live recording.
  auto found = find_session_row(*store, context, sess_id, [&](const auto& row) {
    return row.source_type == storage::to_text(storage::SourceType::live_recording) &&
           row.session_id == session_id;
  });
  if (!found) {
    TAVIO_WARN(kChunkedHandoffTarget,
               "[bulk_download/chunked] Live-row lookup failed for sess_id {}: {}", sess_id,
               found.error().message());
    // The upload goes on without the key; the completion then gets no live row.
    co_return std::nullopt;
  }
  if (!*found) co_return std::nullopt;
  co_return (*found)->key();
}

}  // namespace

// Returns processed once the engine has accepted the task, which is before the upload is done; the
// upload's result arrives later through on_complete. A row that cannot be inserted or a task that
// is refused gives failed.
boost::asio::awaitable<ChunkedSessionOutcome> hand_off_chunked_session(
    const ChunkedPathContext& context, const std::string& date, const std::string& sess_id,
    const ResumeCandidate& resume, RetrievedChunks retrieved) {
  const auto key = chunked_session_key(context, date, sess_id);
  const std::string device_filename = chunked_session_filename(sess_id);
  const auto timestamp = sess_id_to_recording_timestamp(sess_id);
  {
    // This block gives the lock back before the attach lookups below, which lock the same store
    // again.
    auto store = co_await context.sync_state->storage.lock();
    auto existing = store->get_record(key);
    // A failed lookup and a missing row both lead to the insert, whose own error then ends the
    // hand-off.
    if (existing && *existing) {
      (void)store->update_status(key, storage::SyncStatus::upload_pending, std::nullopt);
    } else {
      // The stored size is signed, so a total above INT64_MAX is kept as INT64_MAX and cannot turn
      // negative.
      auto inserted = store->insert_bulk_sync_record(
          key, date, "", storage::SyncStatus::upload_pending,
          static_cast<std::int64_t>(std::min<std::uint64_t>(retrieved.total_bytes, INT64_MAX)),
          timestamp);
      if (!inserted) co_return ChunkedSessionOutcome::failed("db: " + inserted.error().message());
    }
  }
  FileDownloadedPayload downloaded;
  downloaded.device_filename = device_filename;
  downloaded.file_size_bytes = retrieved.total_bytes;
  downloaded.device_file_deleted = false;
  downloaded.recording_timestamp = timestamp;
  downloaded.transfer_method = context.transfer_method;
  emit_event(context.events, kFileDownloadedEvent, to_json(downloaded));

  Attach attach;
  std::set<std::uint64_t> answered;
  if (resume.session_id) {
    TAVIO_INFO(kChunkedHandoffTarget,
               "[bulk_download/chunked] Resume attach: sess_id {} → existing server session {} "
               "(recording_id={})",
               sess_id, *resume.session_id, debug_option(resume.recording_id));
    auto live_row = co_await resumed_live_row(context, sess_id, *resume.session_id);
    attach = Attach{resume.session_id, resume.recording_id, std::move(live_row)};
    // Answered chunks count only together with the recording they were sent to. Without a
    // recording id the set stays empty and the task names no chunk as answered.
    if (resume.recording_id && !resume.answered_chunks.empty()) {
      TAVIO_INFO(kChunkedHandoffTarget,
                 "[bulk_download/chunked] Resume attach: {} chunk(s) of sess_id {} answered "
                 "before are not sent again",
                 resume.answered_chunks.size(), sess_id);
      answered = resume.answered_chunks;
    }
  } else {
    attach = co_await hybrid_attach(context, key, sess_id);
  }

  engine::SessionTask task;
  task.task_id = device_filename;
  task.audio_path = retrieved.chunks_dir;
  task.recording_timestamp = timestamp;
  task.timezone = detect_timezone();
  task.existing_session_id = attach.session_id;
  task.existing_recording_id = attach.recording_id;
  task.chunks = retrieved.chunks;
  task.answered_chunks = std::move(answered);
  // The progress and completion callbacks run after this function has returned, so they are given
  // the shared state and the row's key, not references to locals.
  task.chunked_progress = keep_chunked_progress(context.sync_state, key);
  task.on_complete = make_chunked_completion_callback(
      ChunkedCompletionContext{context.events, context.sync_state, key, attach.live_row,
                               retrieved.chunks_dir, context.source, date, sess_id});
  task.is_recovery = false;

  // Stands as the result when the context has no engine, so that case takes the same failure road
  // as a refused submission.
  std::expected<void, BulkSyncError> submitted =
      std::unexpected(BulkSyncError(BulkSyncError::Kind::transfer, "Engine channel closed"));
  if (context.engine) {
    submitted =
        co_await submit_for_user(*context.engine, context.user_id, std::move(task), context.cancel);
  }
  if (submitted) {
    retrieved.guard.disarm();  // the task owns the chunk files now
    co_return ChunkedSessionOutcome::processed();
  }
  // The guard is still armed on this road, so the chunk files remain its charge.
  const std::string error = "engine: " + submitted.error().text();
  {
    auto store = co_await context.sync_state->storage.lock();
    (void)store->update_status(key, storage::SyncStatus::upload_failed, error);
  }
  co_return ChunkedSessionOutcome::failed(error);
}

}  // namespace tavio::app::quorvelle
