/*
 * Keeps the single run slot and carries a stop or cancellation to the run in it. A start calls
 * claim_run_slot, then publish_run with the claimed id or, on failure, release_run_claim;
 * clear_run_slot empties the slot afterwards. The slot is read and written under its own lock. The
 * running flag has a second lock, which claim_run_slot takes while holding the slot's, so code
 * that holds the flag must not wait for the slot.
 */
#include "app/quorvelle/bulk_download/run_handle.h"

namespace tavio::app::quorvelle {

using Kind = BulkSyncError::Kind;

void CancelReasonCell::store(std::string reason) {
  std::lock_guard lock(mutex_);
  reason_ = std::move(reason);
}

std::string CancelReasonCell::current() const {
  std::lock_guard lock(mutex_);
  return reason_.value_or("manual_stop");
}

void BulkRunHandle::cancel_with_reason(std::string reason) const {
  // The reason is stored before the token fires: a task woken by the token may read it at once and
  // would otherwise find "manual_stop" or an older reason.
  cancel_reason->store(std::move(reason));
  cancel_token.cancel();
}

boost::asio::awaitable<void> set_running(const BulkRunHandle& handle, bool running) {
  auto cell = handle.running;
  auto guard = co_await cell->lock();
  *guard = running;
}

boost::asio::awaitable<bool> bulk_state_snapshot(const BulkRunHandle& handle) {
  auto cell = handle.running;
  auto guard = co_await cell->lock();
  co_return *guard;
}

std::string current_cancel_reason(const BulkRunHandle& handle) {
  return handle.cancel_reason->current();
}

boost::asio::awaitable<std::expected<std::uint64_t, BulkSyncError>> claim_run_slot(
    QuorvelleSyncState& state) {
  // One lock for the look and the claim: no other start can slip in between.
  auto slot = co_await state.run_slot.lock();
  if (slot->state == RunSlot::State::starting) {
    co_return std::unexpected(BulkSyncError(Kind::already_running));
  }
  if (slot->state == RunSlot::State::running && slot->handle) {
    const bool running = co_await bulk_state_snapshot(*slot->handle);
    if (running) co_return std::unexpected(BulkSyncError(Kind::already_running));
  }
  *slot = RunSlot{RunSlot::State::starting, nullptr, 0};
  // fetch_add returns the value before the increment, and refused claims never get here, so they
  // use up no id.
  co_return state.run_counter.fetch_add(1);
}

boost::asio::awaitable<void> publish_run(QuorvelleSyncState& state,
                                         std::shared_ptr<BulkRunHandle> handle,
                                         std::uint64_t run_id) {
  auto slot = co_await state.run_slot.lock();
  *slot = RunSlot{RunSlot::State::running, std::move(handle), run_id};
}

boost::asio::awaitable<void> release_run_claim(QuorvelleSyncState& state) {
  auto slot = co_await state.run_slot.lock();
  *slot = RunSlot{};
}

boost::asio::awaitable<std::expected<void, BulkSyncError>> stop_run(QuorvelleSyncState& state) {
  std::shared_ptr<BulkRunHandle> handle;
  {
    auto slot = co_await state.run_slot.lock();
    if (slot->state == RunSlot::State::running) handle = slot->handle;
  }
  if (!handle) co_return std::unexpected(BulkSyncError(Kind::not_running));
  handle->cancel_token.cancel();
  co_return std::expected<void, BulkSyncError>{};
}

boost::asio::awaitable<void> clear_run_slot(QuorvelleSyncState& state, std::uint64_t run_id) {
  auto slot = co_await state.run_slot.lock();
  // The id check protects a successor: a late clean-up for run 3 changes nothing once run 4 is
  // published.
  if (slot->state == RunSlot::State::running && slot->run_id == run_id) *slot = RunSlot{};
}

}  // namespace tavio::app::quorvelle
