/*
 * Checks that a retry may start, then packs what it needs into one request for
 * resubmit_failed_recordings. The checks run in order, engine, signed-in user, data folder, and
 * the first failure ends the call. The binding code reader is merely wrapped here, so these
 * refusals come before it is called.
 */
#include "app/quorvelle/bulk_start/retry_failed_recordings.h"

#include <utility>

#include "app/quorvelle/bulk_download/retry_failed.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

namespace {

using RetryRefusal = std::unexpected<BulkSyncError>;

// Read once, when the first recording needs it.
RetryKeySource credential_store_key(BindingCodeReader read) {
  // The coroutine reaches `read` through the closure object, so the closure must stay alive until
  // the awaitable finishes. A failed read or an invalid code comes back as an error, never as an
  // empty optional.
  return [read = std::move(read)]()
             -> boost::asio::awaitable<std::expected<std::optional<RecordingKey>, BulkSyncError>> {
    auto key = co_await read_recording_key(read);
    if (!key) co_return RetryRefusal(key.error());
    co_return std::optional<RecordingKey>(*key);
  };
}

}  // namespace

boost::asio::awaitable<std::expected<RetryOutcome, BulkSyncError>> retry_failed_recordings(
    std::string user_id, std::shared_ptr<QuorvelleSyncState> sync_state,
    SessionEngineState& engine_state, BulkStartSeams seams, EventSink events) {
  auto engine = co_await running_engine_handle(engine_state);
  if (!engine) co_return RetryRefusal(engine.error());
  {
    // The engine runs each task for the user it is signed in for: another user's recordings
    // must not become this one's sessions.
    auto credentials = engine->credentials;
    // The enclosing block ends the life of `slot` before the resubmission is awaited;
    // `credentials` is declared first so that it outlives `slot`.
    auto slot = co_await credentials->lock();
    if (slot->user_id != user_id) {
      co_return RetryRefusal(
          BulkSyncError(BulkSyncError::Kind::transfer, std::string(kSessionEngineOtherUser)));
    }
  }
  auto data_dir = seams.app_data_dir();
  if (!data_dir) co_return RetryRefusal(BulkSyncError(BulkSyncError::Kind::io, data_dir.error()));

  // `engine` and `user_id` are moved from here, so the user check has to come before this.
  RetryFailedRequest request{
      std::move(*engine),   std::move(sync_state),
      std::move(*data_dir), std::move(user_id),
      std::nullopt,         credential_store_key(std::move(seams.read_binding_code)),
      std::move(events)};
  co_return co_await resubmit_failed_recordings(std::move(request));
}

}  // namespace tavio::app::quorvelle
