#pragma once
// The UI's retry of device recordings that reached the offline cache but not the cloud: checks
// that the session engine runs for this user, then queues every such recording again from its
// cached copy (resubmit_failed_recordings), oldest first, each at most once at a time. The key
// is read from the credential store only when a recording needs it.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "app/quorvelle/bulk_download/retry_failed.h"
#include "app/quorvelle/bulk_start/start_bulk_download.h"

namespace tavio::app::quorvelle {

// The recordings queued and refused (refusals also go to `events`). Transfer "Session engine not
// running" or "Session engine runs for another user" before the store is read; Io when the data
// folder cannot be found; then the retry's own errors.
// Runs on the caller's run time (the key is read on its blocking pool).
boost::asio::awaitable<std::expected<RetryOutcome, BulkSyncError>> retry_failed_recordings(
    std::string user_id, std::shared_ptr<QuorvelleSyncState> sync_state,
    SessionEngineState& engine_state, BulkStartSeams seams, EventSink events = {});

}  // namespace tavio::app::quorvelle
