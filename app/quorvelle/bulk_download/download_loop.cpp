#include "app/quorvelle/bulk_download/download_loop.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kDownloadLoopTarget = "app::quorvelle::bulk_download::download_loop";

using DownloadResult = std::expected<void, TransferError>;

boost::asio::awaitable<void> run_download(std::shared_ptr<DeviceFileTransfer> transfer,
                                          DownloadRequest request, ProgressSender progress,
                                          runtime::oneshot::Sender<DownloadResult> done) {
  auto result = co_await transfer->download_file(request.dir, request.name, request.destination,
                                                 std::move(progress), request.expected_size);
  (void)done.send(std::move(result));
}

std::expected<void, BulkSyncError> map_result(const DownloadResult& result,
                                              const runtime::CancellationToken& token) {
  using Kind = TransferError::Kind;
  if (result) return {};
  switch (result.error().kind()) {
    case Kind::not_connected:
    case Kind::interrupted:
    case Kind::cancelled:
      // A link that dropped by itself (a pulled cable) is worth another try; only the run's
      // own cancellation ends the work on the file.
      if (token.is_cancelled())
        return std::unexpected(BulkSyncError(BulkSyncError::Kind::cancelled));
      break;
    case Kind::transport_changed:
    case Kind::transport_dead:
      return std::unexpected(BulkSyncError(BulkSyncError::Kind::transport_changed));
    default:
      break;
  }
  return std::unexpected(BulkSyncError(BulkSyncError::Kind::transfer, result.error().display()));
}

}  // namespace

boost::asio::awaitable<std::expected<void, BulkSyncError>> download_with_watchdog(
    const BulkRunContext& context, const ActiveTransfer& pass, DownloadRequest request) {
  auto transfer = pass.transfer;
  const std::uint64_t stall_secs = transfer->config().stall_timeout_secs;
  const runtime::Duration stall = std::chrono::seconds(stall_secs);
  auto [progress_tx, progress_rx] =
      runtime::mpsc::channel<TransferProgress>(kProgressChannelCapacity);
  auto [done_tx, done_rx] = runtime::oneshot::channel<DownloadResult>();
  auto job = run_time(context).spawn(
      run_download(transfer, request, std::move(progress_tx), std::move(done_tx)));

  auto deadline = runtime::saturating_add(runtime::now(), stall);
  bool watching = true;  // the transfer still holds its progress sender
  DownloadResult result;
  while (true) {
    auto outcome = co_await runtime::select(
        runtime::on(done_rx), runtime::on(progress_rx).when(watching), runtime::at(deadline),
        runtime::on(pass.cancel_token), runtime::on(pass.transport_change->pending()));
    if (outcome.index() == 0) {
      auto& done = std::get<0>(outcome);
      // No answer at all: the transfer's task ended without one (it threw).
      result = done ? std::move(*done)
                    : DownloadResult(std::unexpected(
                          TransferError::interrupted("the transfer ended without a result")));
      break;
    }
    if (outcome.index() == 1) {
      auto& message = std::get<1>(outcome);
      if (!message) {
        // The transfer gave its sender up. It is still waited for, but not without end: one
        // more stall period, still cancellable and still open to a transport change.
        watching = false;
        deadline = runtime::saturating_add(runtime::now(), stall);
        continue;
      }
      deadline = runtime::saturating_add(runtime::now(), stall);
      if (message->bytes_total != 0 && request.expected_size_cell) {
        request.expected_size_cell->store(message->bytes_total);
      }
      BulkDownloadProgressPayload payload{request.index,        request.total,
                                          request.name,         message->bytes_transferred,
                                          message->bytes_total, request.transfer_method};
      emit_event(context.events, kProgressEvent, to_json(payload));
      continue;
    }
    if (outcome.index() == 2) {
      TAVIO_WARN(kDownloadLoopTarget, "[bulk_download] Stall timeout ({}s) for {}", stall_secs,
                 redacted_file_name(request.name));
      result = std::unexpected(
          transfer->config().stall_ends_link
              ? TransferError::transport_dead("no bytes for " + std::to_string(stall_secs) + "s")
              : TransferError::stalled(stall_secs));
    } else if (outcome.index() == 3) {
      TAVIO_INFO(kDownloadLoopTarget, "[bulk_download] Download cancelled mid-transfer for {}",
                 redacted_file_name(request.name));
      result = std::unexpected(TransferError::cancelled());
    } else {
      TAVIO_INFO(
          kDownloadLoopTarget,
          "[bulk_download] Transport changed mid-transfer for {} — will re-download with new "
          "transport",
          redacted_file_name(request.name));
      result = std::unexpected(TransferError::transport_changed());
    }
    break;
  }
  // A transfer still at work is abandoned here. Its end is awaited (within one more stall
  // period), so that what it holds is handed back before the run goes on: a Wi-Fi link torn
  // down next must find its downloader, not a slot it has not been returned to yet.
  job.abort();
  progress_rx.close();
  if (auto ended = co_await runtime::timeout(stall, job.join()); !ended) {
    TAVIO_WARN(kDownloadLoopTarget,
               "[bulk_download] Abandoned transfer of {} did not end within {}s",
               redacted_file_name(request.name), stall_secs);
  }
  co_return map_result(result, pass.cancel_token);
}

}  // namespace tavio::app::quorvelle
