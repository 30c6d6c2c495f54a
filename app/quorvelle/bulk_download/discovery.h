#pragma once
// The legacy road's view of the recorder: its folders and their files (hidden entries and the
// files of live recordings still being stopped left out), and afterwards the settling of rows
// whose files are gone from a completely listed recorder.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/storage/sync_status.h"

namespace tavio::app::quorvelle {

struct DiscoveredFile {
  std::string directory;
  DeviceFileEntry entry;
};

struct DiscoveryResult {
  std::vector<DiscoveredFile> files;  // folders in listing order, files in order within each
  std::uint32_t directories = 0;      // kept after the hidden filter
  std::uint32_t raw_count = 0;        // before the filter of stopping live recordings
  bool fully_listed = true;
};

using storage::kOrphanReconciledReason;

// A live row the reconciliation settled: no proof that its audio reached the cloud, only that a
// listing did not show its file. A later listing that shows it makes it a recording to recover.
bool settled_by_reconciliation(const storage::SyncTrackingRecord& row);

// An early end of the pass: the cancel reason, or "discovery_failed".
boost::asio::awaitable<std::expected<DiscoveryResult, std::string>> discover_legacy_files(
    const BulkRunContext& context, ActiveTransfer& pass);

// After the per-file loop: only when the recorder was listed completely, the run was not
// cancelled and the pass did not lose the recorder. A row is on the recorder by the rule the
// store finds rows by (folder and name). Nothing is settled from a USB volume, which does not
// tell whose recorder it is. Live rows are settled only for the connected recorder, by the
// serial its device state shows (the one the online session keeps them under), and not at all
// while that serial is not known. Live rows named as chunked sessions ("sess_") are never
// settled here: the legacy listing does not show them.
boost::asio::awaitable<void> reconcile_orphans(const BulkRunContext& context,
                                               const ActiveTransfer& pass,
                                               const DiscoveryResult& discovery);

}  // namespace tavio::app::quorvelle
