#pragma once
// Whether the file now on the recorder is the recording a tracked row describes. A row that waits
// only for the recorder to let its file go must not take a new recording that happens to carry
// the same folder and name (the recorder reuses names) down with it.

#include <boost/asio/awaitable.hpp>

#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

enum class RecorderCopy { same, other, unknown };

// A row with a digest: a listed size that differs tells at once; otherwise a fresh copy is
// fetched into the temporary folder (and removed again) and its digest compared. A row without
// one (made before digests were kept, or a live recording's) compares sizes: the listed one, or
// that of a fetched copy when the listing gives none. `same` for a row that keeps no size;
// `unknown` when the fetch failed.
boost::asio::awaitable<RecorderCopy> compare_recorder_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, std::uint32_t completed, std::uint32_t total);

}  // namespace tavio::app::quorvelle
