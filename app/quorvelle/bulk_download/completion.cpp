#include "app/quorvelle/bulk_download/completion.h"

#include "app/quorvelle/storage/kept_keys.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kCompletionTarget = "app::quorvelle::bulk_download::completion";

// Runs the removal on the blocking pool; the error it met, if any.
boost::asio::awaitable<std::error_code> remove_file(std::filesystem::path path) {
  auto* rt = runtime::Runtime::current();
  auto removal = [path] {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return ec;
  };
  auto pending = rt->spawn_blocking(std::move(removal));
  auto joined = co_await std::move(pending);
  if (!joined) co_return std::make_error_code(std::errc::operation_canceled);
  co_return *joined;
}

boost::asio::awaitable<void> run_completion(BulkCompletionContext context,
                                            std::shared_ptr<storage::InFlightClaim> claim,
                                            engine::TaskOutcome outcome) {
  co_await complete_bulk_task(std::move(context), std::move(outcome), claim);
  claim.reset();  // the row has reached its status: the key is free for the next pass
}

// Once the service holds the audio of a copy sent in place of the cached one.
void keep_sent_copy_digest(storage::SyncStorage& store, const BulkCompletionContext& context) {
  if (!context.sent_copy_digest) return;
  if (auto kept = store.set_missing_file_sha256(context.row, *context.sent_copy_digest); !kept) {
    TAVIO_WARN(kCompletionTarget, "[{}] Could not keep the digest of {}: {}", context.label,
               redacted_file_name(context.device_filename), kept.error().message());
  }
}

// Writes the row as uploaded; true when it was written.
boost::asio::awaitable<bool> write_audio_answer(const BulkCompletionContext& context,
                                                const std::string& session) {
  auto store = co_await context.state->storage.lock();
  auto row = store->get_record(context.row);
  if (!row || !*row) {
    // Nothing tracks the recording any more: nothing could send it again either.
    if (!row) {
      TAVIO_WARN(kCompletionTarget, "[{}] Failed to record the upload of {}: {}", context.label,
                 redacted_file_name(context.device_filename), row.error().message());
    }
    co_return false;
  }
  const bool row_stays = (*row)->status == to_text(storage::SyncStatus::device_delete_failed) ||
                         context.recorder_may_hold_copy;
  auto written =
      store->update_status_and_session(context.row, storage::SyncStatus::device_delete_failed,
                                       std::string(kUploadedRecorderCopyUnconfirmed), session);
  if (!written || !*written) {
    TAVIO_WARN(kCompletionTarget, "[{}] Failed to record the upload of {}: {}", context.label,
               redacted_file_name(context.device_filename),
               written ? std::string("row gone") : written.error().message());
    co_return false;
  }
  keep_sent_copy_digest(*store, context);
  context.upload->written = true;
  context.upload->row_stays = row_stays;
  TAVIO_DEBUG(kCompletionTarget, "[{}] {} recorded as uploaded (session {})", context.label,
              context.device_filename, session);
  co_return true;
}

boost::asio::awaitable<void> record_audio_answer(BulkCompletionContext context,
                                                 std::string session) {
  // The cached copy is never decrypted again once the service holds its audio: its kept key
  // goes now rather than at the next run.
  const bool written = co_await write_audio_answer(context, session);
  if (!written) co_return;
  co_await release_unneeded_keys(*context.state);
}

// The row of an uploaded recording: gone, or kept while the recorder may still hold its copy.
boost::asio::awaitable<void> settle_uploaded_row(const BulkCompletionContext& context,
                                                 const std::string& session) {
  const auto& label = context.label;
  const auto& name = context.device_filename;
  auto store = co_await context.state->storage.lock();
  std::expected<bool, storage::DbError> done;
  if (context.upload && context.upload->written) {
    // The answer already left the row as it stays; it goes only when the recorder's copy is
    // known to be gone.
    done = context.upload->row_stays ? std::expected<bool, storage::DbError>(true)
                                     : store->delete_record(context.row);
    if (!done) {
      TAVIO_WARN(kCompletionTarget, "[{}] Failed to delete tracking record for {}: {}", label,
                 redacted_file_name(name), done.error().message());
    }
    co_return;
  }
  auto row = store->get_record(context.row);
  const bool on_recorder =
      row && *row && (*row)->status == to_text(storage::SyncStatus::device_delete_failed);
  if (row && *row && (on_recorder || context.recorder_may_hold_copy)) {
    // The recording is uploaded but may still be on the recorder: without the row the next
    // pass would fetch and upload it again.
    done = on_recorder
               ? std::expected<bool, storage::DbError>(true)
               : store->update_status(context.row, storage::SyncStatus::device_delete_failed,
                                      std::string(kUploadedRecorderCopyUnconfirmed));
    if (done) done = store->update_session_id(context.row, session);
    keep_sent_copy_digest(*store, context);
  } else if (row) {
    done = store->delete_record(context.row);
  } else {
    done = std::unexpected(row.error());
  }
  if (!done) {
    TAVIO_WARN(kCompletionTarget, "[{}] Failed to delete tracking record for {}: {}", label,
               redacted_file_name(name), done.error().message());
  }
}

}  // namespace

bool audio_in_cloud(const storage::SyncTrackingRecord& row) {
  return row.status == to_text(storage::SyncStatus::device_delete_failed) &&
         row.error_reason == kUploadedRecorderCopyUnconfirmed && row.session_id.has_value();
}

std::function<boost::asio::awaitable<void>(std::string session_id)> make_audio_answered_callback(
    BulkCompletionContext context) {
  return [context = std::move(context)](std::string session) -> boost::asio::awaitable<void> {
    return record_audio_answer(context, std::move(session));
  };
}

engine::CompletionCallback make_completion_callback(BulkCompletionContext context,
                                                    std::shared_ptr<storage::InFlightClaim> claim) {
  // Not a coroutine lambda: the frame of run_completion owns copies of everything it uses, so
  // the callback object may go away while the clean-up runs.
  // The claim moves into the clean-up, so that it ends there even while the engine still holds
  // the callback.
  return [context = std::move(context), claim = std::move(claim)](
             engine::TaskOutcome outcome) mutable -> boost::asio::awaitable<void> {
    return run_completion(context, std::move(claim), std::move(outcome));
  };
}

boost::asio::awaitable<void> complete_bulk_task(BulkCompletionContext context,
                                                engine::TaskOutcome outcome,
                                                std::shared_ptr<storage::InFlightClaim>& claim) {
  const auto& label = context.label;
  const auto& name = context.device_filename;
  if (context.decrypted_path) {
    auto ec = co_await remove_file(*context.decrypted_path);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      TAVIO_WARN(kCompletionTarget, "[{}] Failed to delete decrypted temp file {}: {}", label,
                 redacted_file_name(context.decrypted_path->string()), ec.message());
    }
  }
  if (outcome.success) {
    const std::string session = outcome.session_id.value_or("");
    TAVIO_INFO(kCompletionTarget, "[{}] Task {} completed successfully (session {}), cleaning up",
               label, redacted_file_name(name), session);
    if (auto ec = co_await remove_file(context.cache_path)) {
      TAVIO_WARN(kCompletionTarget, "[{}] Failed to delete encrypted file {}: {}", label,
                 redacted_file_name(context.cache_path.string()), ec.message());
    }
    co_await settle_uploaded_row(context, session);
    co_await release_unneeded_keys(*context.state);
    co_return;
  }
  TAVIO_WARN(kCompletionTarget, "[{}] Task {} failed: {}, updating tracking", label,
             redacted_file_name(name), outcome.error);

  auto store = co_await context.state->storage.lock();
  auto updated =
      store->update_status(context.row, storage::SyncStatus::upload_failed, outcome.error);
  // A retry resumes the session the engine already made instead of creating a second one.
  if (updated && outcome.session_id) {
    updated = store->update_session_id(context.row, *outcome.session_id);
  }
  if (!updated) {
    TAVIO_WARN(kCompletionTarget, "[{}] Failed to update tracking for {}: {}", label,
               redacted_file_name(name), updated.error().message());
  }
  // Before the row can be read as failed: a retry that reads it finds the recording free to
  // send, not still with the engine.
  claim.reset();
}

boost::asio::awaitable<void> complete_bulk_task(BulkCompletionContext context,
                                                engine::TaskOutcome outcome) {
  std::shared_ptr<storage::InFlightClaim> none;
  co_await complete_bulk_task(std::move(context), std::move(outcome), none);
}

}  // namespace tavio::app::quorvelle
