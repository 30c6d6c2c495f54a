#pragma once
// One recorder file on the whole-file road: download into the offline cache under the stall
// watchdog, size check, decryption into the temporary folder, the tracking row, the recorder's
// copy deleted, the UI told, and the decrypted recording queued with the session engine.
// The recorder's copy is deleted only once the cached copy is on disk and its row committed, so
// every fault before that leaves the recording on the recorder; after it, a recording that the
// engine did not take stays in the cache with its row "upload_failed".

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

struct FilePipelineRequest {
  std::string directory;
  std::string transfer_method;  // "usb", "wifi", "ble"
  DeviceFileEntry entry;
  std::uint32_t index = 0;  // files of the pass already handled
  std::uint32_t total = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> expected_size_cell;
};

// The pipeline reached the engine's queue: the recording is either queued, or kept in the
// cache with its row "upload_failed" (`submit_error` says why). Neither is retried by fetching
// again: the recorder may no longer have the file.
struct PipelineDone {
  bool submitted = true;
  std::string submit_error;
};

// Errors: Transfer (rejected name, the transfer's failure, a short file, a failed decrypt job),
// Cancelled, TransportChanged, Io (the cache folder, the flush), DecryptionFailed, Database
// (the row). None of them has touched the recorder's copy.
boost::asio::awaitable<std::expected<PipelineDone, BulkSyncError>> run_file_pipeline(
    const BulkRunContext& context, ActiveTransfer& pass, FilePipelineRequest request);

}  // namespace tavio::app::quorvelle
