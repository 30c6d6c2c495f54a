#pragma once
// What the sync store already knows about a file found on the recorder, settled before any
// download: skip it, delete the recorder's copy again, re-submit the recording from the
// offline cache, forget a copy that failed to decrypt, or recover an interrupted live
// recording. A recording whose session task this process holds is never submitted twice; one
// that an ended process left in the cache is submitted again.

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

// `completed` and `total`: the pass's progress position, for the recovery's events.
boost::asio::awaitable<FileOutcome> dedup_tracked_file(const BulkRunContext& context,
                                                       ActiveTransfer& pass,
                                                       const DiscoveredFile& file,
                                                       std::uint32_t completed,
                                                       std::uint32_t total);

}  // namespace tavio::app::quorvelle
