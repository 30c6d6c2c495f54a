#pragma once
// The running bulk download as everything outside its own task sees it, and the single run
// slot's rules. Starters claim the slot (refused while another start is in its checks or a run
// reports itself running), then publish their run's handle with its run id; the stop command
// cancels without a reason; the run's guard clears the slot if it still holds that run.
//
// The slot has three states, Idle, Starting and Running (with the run's `run_id`, the value its
// start took from `run_counter`).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_download/transport_change.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/transfer/device_file_transfer.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"

namespace tavio::app::quorvelle {

// Why the run was cancelled, when its canceller says so. Locked only for a store or a copy.
class CancelReasonCell {
 public:
  void store(std::string reason);
  // The stored text, or "manual_stop" when none is stored.
  std::string current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

struct BulkRunHandle {
  BulkRunHandle(std::string user, std::string serial, TransferTransport kind)
      : user_id(std::move(user)), device_serial(std::move(serial)), transfer_kind(kind) {}

  std::string user_id;
  std::string device_serial;
  // True from the run's first step until after its completion event.
  std::shared_ptr<runtime::AsyncMutex<bool>> running =
      std::make_shared<runtime::AsyncMutex<bool>>(false);
  runtime::CancellationToken cancel_token;
  std::shared_ptr<CancelReasonCell> cancel_reason = std::make_shared<CancelReasonCell>();
  // Told by whoever learns of a better or lost link; the running download re-selects.
  std::shared_ptr<TransportChange> transport_change = std::make_shared<TransportChange>();
  TransferTransport transfer_kind;

  void cancel_with_reason(std::string reason) const;
};

boost::asio::awaitable<void> set_running(const BulkRunHandle& handle, bool running);
boost::asio::awaitable<bool> bulk_state_snapshot(const BulkRunHandle& handle);
std::string current_cancel_reason(const BulkRunHandle& handle);

// Claims the slot (Starting) and takes the run id; AlreadyRunning while a start is in its
// checks or the slot's run still reports itself running. A finished run's handle is dropped.
boost::asio::awaitable<std::expected<std::uint64_t, BulkSyncError>> claim_run_slot(
    QuorvelleSyncState& state);
// After a successful start: Running with the handle and the claimed id.
boost::asio::awaitable<void> publish_run(QuorvelleSyncState& state,
                                         std::shared_ptr<BulkRunHandle> handle,
                                         std::uint64_t run_id);
// After a failed start: Idle again.
boost::asio::awaitable<void> release_run_claim(QuorvelleSyncState& state);
// The stop command: NotRunning without a handle; otherwise cancels without a reason (also a
// run that already finished, to no effect).
boost::asio::awaitable<std::expected<void, BulkSyncError>> stop_run(QuorvelleSyncState& state);
// The run guard's clean-up: Idle only when the slot still holds this run.
boost::asio::awaitable<void> clear_run_slot(QuorvelleSyncState& state, std::uint64_t run_id);

}  // namespace tavio::app::quorvelle
