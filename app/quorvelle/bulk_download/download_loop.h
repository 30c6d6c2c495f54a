#pragma once
// Downloads one device file into a local file through the pass's current transfer, forwarding
// progress to the UI, and gives up when no progress comes within the transfer's stall time-out,
// when the run is cancelled, or when the run signals a transport change.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/quorvelle/bulk_download/run_context.h"

namespace tavio::app::quorvelle {

inline constexpr std::size_t kProgressChannelCapacity = 32;

struct DownloadRequest {
  std::string dir;
  std::string name;
  std::filesystem::path destination;
  std::string transfer_method;      // "usb", "wifi", "ble"
  std::uint64_t expected_size = 0;  // the listed size; 0: unknown
  std::uint32_t index = 0;          // files of the pass already handled
  std::uint32_t total = 0;
  // Receives every non-zero total the transfer reports; the caller reads the last one.
  std::shared_ptr<std::atomic<std::uint64_t>> expected_size_cell;
};

// Cancelled only when the run's token is cancelled; TransportChanged on the change signal or a
// transfer that changed or died; every other failure (a dropped link included) is a retryable
// Transfer error with the transfer error's text.
boost::asio::awaitable<std::expected<void, BulkSyncError>> download_with_watchdog(
    const BulkRunContext& context, const ActiveTransfer& pass, DownloadRequest request);

}  // namespace tavio::app::quorvelle
