/*
 * Hands a session task to the engine's queue, provided the engine is signed in for the given user.
 * The user check stamps the task with the current sign-in's generation, then a send that does not
 * wait is tried, and only a full queue leads to a wait. Failures come back as transfer errors told
 * apart by their text.
 */
#include "app/quorvelle/bulk_download/submission.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_for_user(
    engine::EngineHandle engine, std::string user_id, engine::SessionTask task,
    std::optional<runtime::CancellationToken> cancel) {
  if (!engine.credentials) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(engine::kEngineChannelClosed)));
  }
  {
    // The check and the stamp under one lock: a sign-in in between cannot re-label the task.
    auto slot = co_await engine.credentials->lock();
    if (slot->user_id != user_id) {
      co_return std::unexpected(
          BulkSyncError(BulkSyncError::Kind::transfer, std::string(kSignedInUserChanged)));
    }
    // The lock is released right after this; held longer, it would keep the credentials locked for
    // as long as a full queue makes the task wait.
    task.user_generation = slot->user_generation;
  }
  const auto closed =
      BulkSyncError(BulkSyncError::Kind::transfer, std::string(engine::kEngineChannelClosed));
  // Tried before the token is looked at, so an already cancelled run still queues its task when
  // there is room. On failure the error hands the task back, ready for the waiting send.
  auto tried = engine.tasks.try_send(std::move(task));
  if (tried) co_return std::expected<void, BulkSyncError>{};
  if (tried.error().error.kind() != runtime::ChannelError::Kind::full) {
    co_return std::unexpected(closed);
  }
  auto sending = engine.tasks.send(std::move(tried.error().value));
  if (!cancel) {
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(closed);
    co_return std::expected<void, BulkSyncError>{};
  }
  // A cancelled wait drops the task, and with it its completion object.
  auto sent = co_await run_cancellable(*cancel, std::move(sending));
  // Two layers: an empty outer result means the token ended the wait, a failed inner one that the
  // channel closed.
  if (!sent) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(kSubmissionCancelled)));
  }
  if (!*sent) co_return std::unexpected(closed);
  co_return std::expected<void, BulkSyncError>{};
}

boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_bulk_task(
    const BulkRunContext& context, engine::SessionTask task) {
  if (!context.engine) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(engine::kEngineChannelClosed)));
  }
  // No token is passed, so a wait for room lasts until there is room or the channel closes.
  co_return co_await submit_for_user(*context.engine, context.user_id, std::move(task));
}

}  // namespace tavio::app::quorvelle
