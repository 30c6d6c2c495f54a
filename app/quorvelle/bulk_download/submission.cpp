#include "app/quorvelle/bulk_download/submission.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_for_user(
    engine::EngineHandle engine, std::string user_id, engine::SessionTask task) {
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
    task.user_generation = slot->user_generation;
  }
  auto sending = engine.tasks.send(std::move(task));
  auto sent = co_await std::move(sending);
  if (!sent) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(engine::kEngineChannelClosed)));
  }
  co_return std::expected<void, BulkSyncError>{};
}

boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_bulk_task(
    const BulkRunContext& context, engine::SessionTask task) {
  if (!context.engine) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(engine::kEngineChannelClosed)));
  }
  co_return co_await submit_for_user(*context.engine, context.user_id, std::move(task));
}

}  // namespace tavio::app::quorvelle
