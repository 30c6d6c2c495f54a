/*
 * Settles the tracking rows, the recorder's copy and the local chunks once the engine reports how
 * an upload ended. A failure is written to the row and the chunks are removed. A success is stored
 * first, together with the removal of an attached live row, and only then is the recorder asked to
 * delete its session. Its answer decides whether the tracking row is deleted or kept with the
 * error. The store is locked separately for each step, so it is not held while the recorder or the
 * file system is awaited.
 */
#include "app/quorvelle/bulk_download/chunked_completion.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kChunkedCompletionTarget = "app::quorvelle::bulk_download::chunked";

boost::asio::awaitable<void> remove_chunks_dir(const std::filesystem::path& dir,
                                               std::string_view after) {
  // The job owns a copy of the path, so it does not depend on the caller's reference while it runs
  // on another thread.
  auto removal = [dir] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ec;
  };
  // Named before it is awaited: g++ 12 destroys a callable temporary of a co_await twice.
  auto pending = runtime::Runtime::current()->spawn_blocking(std::move(removal));
  auto joined = co_await std::move(pending);
  // A job that gave no answer is reported like a failed removal. Either way the result is only a
  // warning: a folder left behind does not change the rows, and a later retrieval of the same
  // session clears it before use.
  const std::error_code ec = joined ? *joined : std::make_error_code(std::errc::operation_canceled);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    TAVIO_WARN(kChunkedCompletionTarget,
               "[bulk_download/chunked] Failed to remove chunks_dir {}{}: {}", dir.string(), after,
               ec.message());
  }
}

// Called with the store locked.
void clear_attached_live_row(storage::SyncStorage& store,
                             const std::optional<storage::SyncTrackingKey>& live_row) {
  if (!live_row) return;
  const std::string& live_filename = live_row->device_filename;
  // Three results are told apart: an error, a deleted row, and a row that was already gone. None
  // of them stops the completion, because the upload has been recorded by then.
  auto deleted = store.delete_record(*live_row);
  if (!deleted) {
    TAVIO_WARN(kChunkedCompletionTarget,
               "[bulk_download/chunked] Failed to clear attached live-recording row {}: {}",
               redacted_file_name(live_filename), deleted.error().message());
  } else if (*deleted) {
    TAVIO_INFO(kChunkedCompletionTarget,
               "[bulk_download/chunked] Cleared attached live-recording row {} after successful "
               "hybrid sync",
               redacted_file_name(live_filename));
  } else {
    TAVIO_DEBUG(kChunkedCompletionTarget,
                "[bulk_download/chunked] Attached live-recording row {} already gone — nothing to "
                "clear",
                live_filename);
  }
}

void emit_interrupted_session_cleared(const EventSink& events,
                                      const std::optional<storage::SyncTrackingKey>& live_row) {
  if (!live_row) return;
  // An exception from the event sink ends here. If it escaped, finish_chunked_upload would stop
  // before asking the recorder to delete the session and before removing the chunks.
  try {
    if (events) events(kInterruptedSessionClearedEvent, nlohmann::ordered_json::object());
  } catch (const std::exception& error) {
    TAVIO_WARN(kChunkedCompletionTarget,
               "[bulk_download/chunked] Failed to emit interrupted_session_cleared event: {}",
               error.what());
  }
}

}  // namespace

engine::CompletionCallback make_chunked_completion_callback(ChunkedCompletionContext context) {
  // Not a coroutine lambda: the frame of finish_chunked_upload owns its own copy.
  return [context = std::move(context)](engine::TaskOutcome outcome) {
    // The context is passed by value, so the coroutine stays valid even if the callback object is
    // destroyed while it is suspended.
    return finish_chunked_upload(context, std::move(outcome));
  };
}

boost::asio::awaitable<void> finish_chunked_upload(ChunkedCompletionContext context,
                                                   engine::TaskOutcome outcome) {
  const auto& date = context.date;
  const auto& sess = context.sess_id;
  if (!outcome.success) {
    TAVIO_WARN(kChunkedCompletionTarget,
               "[bulk_download/chunked] Task {} failed: {} — removing chunks_dir; next sync will "
               "re-download trunks",
               redacted_file_name(context.row.device_filename), outcome.error);
    {
      auto store = co_await context.sync_state->storage.lock();
      // The session id is stored only if the engine made one; otherwise the row keeps what it had.
      // Results of both updates are dropped, and the folder is removed whatever they were.
      if (outcome.session_id) (void)store->update_session_id(context.row, *outcome.session_id);
      (void)store->update_status(context.row, storage::SyncStatus::upload_failed, outcome.error);
    }
    co_await remove_chunks_dir(context.chunks_dir, " after task failure");
    co_return;
  }

  const std::string session = outcome.session_id.value_or("");
  {
    // Uploaded: from here on the session must never be uploaded again, only deleted. The live
    // recording it was attached to is complete on the server now, whatever D_SESS answers; a
    // later D_SESS retry no longer knows that row, so it goes in the same step.
    auto store = co_await context.sync_state->storage.lock();
    (void)store->update_session_id(context.row, session);
    (void)store->update_status(context.row, storage::SyncStatus::device_delete_failed,
                               std::string(kDeleteSessionPending));
    // Done under the same lock as the two updates, so no other user of the store sees the upload
    // recorded with the live row still present.
    clear_attached_live_row(*store, context.attached_live_row);
  }
  emit_interrupted_session_cleared(context.events, context.attached_live_row);
  // Comes after the row is stored and the lock is released. Asking earlier could lose the
  // recorder's copy while the row still says nothing of the upload.
  auto deleted = co_await context.source.delete_chunked_session(date, sess);
  if (deleted) {
    TAVIO_INFO(kChunkedCompletionTarget,
               "[bulk_download/chunked] D_SESS {}/{} succeeded post-upload (session {})", date,
               sess, session);
    co_await remove_chunks_dir(context.chunks_dir, "");
    auto store = co_await context.sync_state->storage.lock();
    // If this fails, the row stays at device_delete_failed with the pending reason, although the
    // recorder has already deleted the session.
    if (auto gone = store->delete_record(context.row); !gone) {
      TAVIO_WARN(kChunkedCompletionTarget,
                 "[bulk_download/chunked] Failed to delete tracking row for {}: {}",
                 redacted_file_name(context.row.device_filename), gone.error().message());
    }
    co_return;
  }
  TAVIO_WARN(kChunkedCompletionTarget,
             "[bulk_download/chunked] D_SESS failed for {}/{} post-upload: {} — server has chunks, "
             "leaving tracking row at device_delete_failed for retry",
             date, sess, deleted.error());
  {
    // The status is the one already stored; what changes is the reason, from the pending text to
    // the recorder's own error.
    auto store = co_await context.sync_state->storage.lock();
    (void)store->update_status(context.row, storage::SyncStatus::device_delete_failed,
                               deleted.error());
  }
  co_await remove_chunks_dir(context.chunks_dir, "");
}

}  // namespace tavio::app::quorvelle
