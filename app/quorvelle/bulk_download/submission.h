#pragma once
// The one way the bulk download queues a recording with the session creation engine. The
// engine runs a task under whichever user it is signed in for when the task is queued, so a
// task is queued only while that user is the run's; otherwise one account's recording could
// become another account's session.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string_view>

#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/session_creation_engine/engine_handle.h"
#include "runtime/cancellation_token.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kSignedInUserChanged = "signed-in user changed";
inline constexpr std::string_view kSubmissionCancelled = "Submission cancelled";

// Transfer "signed-in user changed" when the engine is signed in for another user (or none),
// Transfer "Engine channel closed" when the engine no longer takes tasks. The task (and its
// completion) is consumed either way. With `cancel`, a wait for room in a full queue ends
// when it is cancelled: Transfer "Submission cancelled", the task not queued.
boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_for_user(
    engine::EngineHandle engine, std::string user_id, engine::SessionTask task,
    std::optional<runtime::CancellationToken> cancel = std::nullopt);

boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_bulk_task(
    const BulkRunContext& context, engine::SessionTask task);

}  // namespace tavio::app::quorvelle
