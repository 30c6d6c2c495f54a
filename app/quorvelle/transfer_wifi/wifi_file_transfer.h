#pragma once
// The transfer over the held Wi-Fi link to the recorder's hotspot. Listings and deletes are
// short exchanges on the recorder's Bluetooth LE command channel, run with the manager's
// downloader held in its slot (under the slot's lock); file content comes over the hotspot's data
// connection through the downloader, which a download takes out of the slot and gives back
// afterwards, and goes to the destination's part file as it arrives (flushed and renamed into
// place once complete). The transfer never owns the link: once the slot is empty every operation answers
// NotConnected.

#include <memory>

#include "app/quorvelle/transfer/device_file_transfer.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::app {

// A device error of a listing or a download as a transfer error: Bluetooth and connection
// failures NotConnected; a lost hotspot, a Wi-Fi time-out or a data-connection failure
// TransportDead with "WiFi connection lost: ", "WiFi timeout: " or "WiFi TCP error: " and the
// error's own text; anything else Protocol with its display text.
quorvelle::TransferError wifi_transfer_error(const tavio::quorvelle::QuorvelleError& error);

// Forwards a download's progress to the caller's channel, waiting for room there, until the
// inner channel is closed and drained or the caller's receiver is gone.
boost::asio::awaitable<void> relay_wifi_progress(
    runtime::mpsc::Receiver<tavio::quorvelle::wifi::TcpProgress> inner,
    quorvelle::ProgressSender caller);

class WifiFileTransfer final : public quorvelle::DeviceFileTransfer {
 public:
  static constexpr std::size_t kInnerProgressCapacity = 32;

  explicit WifiFileTransfer(WifiTransferManager manager) : manager_(std::move(manager)) {}

  quorvelle::TransferResult<std::vector<std::string>> list_dirs() override;
  quorvelle::TransferResult<std::vector<quorvelle::DeviceFileEntry>> list_files(
      std::string dir) override;
  quorvelle::TransferResult<void> download_file(std::string dir, std::string name,
                                                std::filesystem::path destination,
                                                quorvelle::ProgressSender progress,
                                                std::uint64_t expected_size) override;
  quorvelle::TransferResult<void> delete_file(std::string dir, std::string name) override;
  const quorvelle::TransferConfig& config() const override { return config_; }

 private:
  WifiTransferManager manager_;
  quorvelle::TransferConfig config_ = quorvelle::kWifiTransferConfig;
};

// A new transfer over the held link, or WifiNotReady when the slot is empty (also while a
// download has the downloader).
boost::asio::awaitable<
    std::expected<std::shared_ptr<quorvelle::DeviceFileTransfer>, quorvelle::BulkSyncError>>
open_wifi_transfer(const WifiTransferManager& manager);

class WifiTransferOpener final : public quorvelle::TransferOpener {
 public:
  explicit WifiTransferOpener(WifiTransferManager manager) : manager_(std::move(manager)) {}
  boost::asio::awaitable<
      std::expected<std::shared_ptr<quorvelle::DeviceFileTransfer>, quorvelle::BulkSyncError>>
  open() override;

 private:
  WifiTransferManager manager_;
};

// The opener of a Wi-Fi selection (select_transport's WifiOpenerFactory).
std::shared_ptr<quorvelle::TransferOpener> make_wifi_transfer_opener(
    const WifiTransferManager& manager);

}  // namespace tavio::app
