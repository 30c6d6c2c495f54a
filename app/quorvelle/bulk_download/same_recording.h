#pragma once
// Whether the file now on the recorder is the recording a tracked row describes. A row that waits
// only for the recorder to let its file go must not take a new recording that happens to carry
// the same folder and name (the recorder reuses names) down with it.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "app/quorvelle/bulk_download/compared_copies.h"
#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/bulk_download/temp_file_guard.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

// The recorder's file as fetched into the temporary folder; the guard removes it.
struct FetchedRecorderCopy {
  TempFileGuard guard;
  std::filesystem::path path;
};

struct RecorderComparison {
  RecorderCopy verdict = RecorderCopy::unknown;
  // The fetched file when the comparison fetched one and found it the row's recording.
  std::optional<FetchedRecorderCopy> fetched;
};

// A listed size that differs tells at once. A row with a digest: a fresh copy is fetched into the
// temporary folder and its digest compared, once while the file stays listed as it was (the
// earlier verdict in `context.compared` is taken again). A downloaded row without one (made before
// digests were kept, or whose digest could not be taken) and without a cached copy to take it from
// cannot be told from a new recording of the same size: it counts as `other`, so that the file is
// fetched and sent again rather than deleted unseen. A live recording's row keeps no digest and
// compares sizes (its name is a session's, never reused); `same` for a row that keeps no size;
// `unknown` when the fetch failed.
boost::asio::awaitable<RecorderComparison> compare_recorder_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, std::uint32_t completed, std::uint32_t total);

// Fetches the recorder's file into the temporary folder; none (logged) when it cannot.
boost::asio::awaitable<std::optional<FetchedRecorderCopy>> fetch_recorder_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    std::uint32_t completed, std::uint32_t total);

// Whether a fetched file is the row's recording by its size and digest (blocking, on the pool).
boost::asio::awaitable<RecorderCopy> fetched_copy_matches(const std::filesystem::path& fetched,
                                                          const storage::SyncTrackingRecord& row);

}  // namespace tavio::app::quorvelle
