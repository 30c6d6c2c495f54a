#pragma once
// The legacy pass's walk over the discovered files: each is first settled against the store,
// and an untracked one goes through the pipeline with up to three tries (2 s apart) for link
// failures, a fresh budget after a transport change, and a final failure written to its row.
// A recorder that stays unreachable ends the pass ("device_disconnected") instead of failing
// every remaining file in turn.

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kDeviceDisconnectedReason = "device_disconnected";

// Updates the pass counters and, when it ends early, the pass reason.
boost::asio::awaitable<void> process_discovered_files(ActiveTransfer& pass,
                                                      const BulkRunContext& context,
                                                      const std::vector<DiscoveredFile>& files);

}  // namespace tavio::app::quorvelle
