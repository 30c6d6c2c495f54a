/*
 * Builds the three callbacks through which the engine reports upload progress and writes each
 * report to the session's row. All three start the same coroutine, with a KeptProgress value
 * picking the store call. Each callback holds the row's key and a shared pointer to the state, so
 * the state lives as long as the engine keeps the callback.
 */
#include "app/quorvelle/bulk_download/chunked_progress.h"

#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kProgressTarget = "app::quorvelle::bulk_download::chunked";

enum class KeptProgress { Session, Recording, Chunk };

// A failed write only costs a resend after a process end, so the upload goes on.
boost::asio::awaitable<void> keep_progress(std::shared_ptr<QuorvelleSyncState> sync_state,
                                           storage::SyncTrackingKey row, KeptProgress what,
                                           std::string id, std::uint64_t index) {
  // The parameters are taken by value because the coroutine can be suspended here, waiting for the
  // lock, when its caller's arguments are already gone.
  auto store = co_await sync_state->storage.lock();
  storage::SyncStorage::Result<bool> written = false;
  switch (what) {
    case KeptProgress::Session:
      written = store->update_session_id(row, id);
      break;
    case KeptProgress::Recording:
      written = store->start_chunk_recording(row, id);
      break;
    case KeptProgress::Chunk:
      written = store->add_uploaded_chunk(row, index);
      break;
  }
  // Tests for a store error only; the bool that a successful write returns is not looked at.
  if (!written) {
    TAVIO_WARN(kProgressTarget, "[bulk_download/chunked] Failed to keep upload progress of {}: {}",
               redacted_file_name(row.device_filename), written.error().message());
  }
}

}  // namespace

engine::ChunkedProgress keep_chunked_progress(std::shared_ptr<QuorvelleSyncState> sync_state,
                                              storage::SyncTrackingKey row) {
  // Not coroutine lambdas: each call's frame owns its own copies.
  engine::ChunkedProgress progress;
  progress.session_created = [sync_state, row](std::string session_id) {
    // The index is unused for this kind, just as the id is unused for a chunk.
    return keep_progress(sync_state, row, KeptProgress::Session, std::move(session_id), 0);
  };
  progress.recording_started = [sync_state, row](std::string recording_id) {
    return keep_progress(sync_state, row, KeptProgress::Recording, std::move(recording_id), 0);
  };
  progress.chunk_answered = [sync_state, row](std::uint64_t index) {
    return keep_progress(sync_state, row, KeptProgress::Chunk, std::string(), index);
  };
  return progress;
}

}  // namespace tavio::app::quorvelle
