#pragma once
// An interrupted live recording found complete on the recorder: fetched whole, decrypted, its
// live row completed, the recorder's copy deleted, and the recording queued as a recovery of
// the row's server session. Up to three tries per link, 2 s apart; a transport change starts
// the count again on the new link.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

// `row`: the live row's key (kept under the bare file name).
boost::asio::awaitable<FileOutcome> recover_live_recording(
    const BulkRunContext& context, ActiveTransfer& pass, const DiscoveredFile& file,
    storage::SyncTrackingKey row, std::optional<std::string> session_id, std::uint32_t completed,
    std::uint32_t total);

}  // namespace tavio::app::quorvelle
