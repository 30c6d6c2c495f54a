#pragma once
// After a transport change or a dead transfer: clear a dead Wi-Fi link away, choose the best
// link now available and put a fresh transfer of it in place of the old one in the pass.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kWifiDisconnectedEvent = "wifi:disconnected";

// True when a new transfer is in place (kind and live-recording flag updated with it). False
// when selection or opening failed: the file's retryable failure has been sent and the old
// transfer stays.
boost::asio::awaitable<bool> reselect_transport(ActiveTransfer& pass, const BulkRunContext& context,
                                                std::string device_filename);

}  // namespace tavio::app::quorvelle
