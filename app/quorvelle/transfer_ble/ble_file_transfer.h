#pragma once
// The transfer over the recorder's Bluetooth LE link, the fallback when neither its USB volume
// nor a Wi-Fi link is at hand. Every operation opens its own notification stream on the link
// before it writes its command; the recorder's replies carry no request id. A downloaded file is
// held in memory until it is complete, then written as its part file (part_file.h) and renamed
// into place; nothing is left at the destination after a failure.

#include <memory>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/transfer/device_file_transfer.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "runtime/mpsc.h"
#include "shell/app_handle.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {
class SyncManager;
class DeviceManagerHandle;
struct SyncProgressDto;
}  // namespace tavio::quorvelle

namespace tavio::app::quorvelle {

// Bluetooth and connection failures: NotConnected; the chunked code
// "CHUNKED_LIST_SESSIONS_TIMEOUT": ChunkedListTimeout; anything else: Protocol with the device
// error's display text.
TransferError convert_device_error(const tavio::quorvelle::QuorvelleError& error);

// Forwards a download's progress (bytes so far and total) to the caller's channel, waiting for
// room there, until the inner channel closes or the caller's receiver is gone; then gives the
// caller's sender up.
boost::asio::awaitable<void> relay_progress(
    runtime::mpsc::Receiver<tavio::quorvelle::SyncProgressDto> inner, ProgressSender caller);

class BleFileTransfer final : public DeviceFileTransfer {
 public:
  // Progress reports come at most once per this many bytes received.
  static constexpr std::uint64_t kProgressStep = 4096;
  static constexpr std::size_t kInnerProgressCapacity = 32;

  BleFileTransfer(runtime::Runtime& rt, std::shared_ptr<tavio::quorvelle::SyncManager> link);

  TransferResult<std::vector<std::string>> list_dirs() override;
  TransferResult<std::vector<DeviceFileEntry>> list_files(std::string dir) override;
  TransferResult<void> download_file(std::string dir, std::string name,
                                     std::filesystem::path destination, ProgressSender progress,
                                     std::uint64_t expected_size) override;
  TransferResult<void> delete_file(std::string dir, std::string name) override;
  TransferResult<std::optional<std::vector<std::string>>> list_sessions(std::string date) override;
  TransferResult<std::vector<ChunkEntry>> list_chunks(std::string date,
                                                      std::string session_id) override;
  const TransferConfig& config() const override { return config_; }

 private:
  runtime::Runtime& rt_;
  std::shared_ptr<tavio::quorvelle::SyncManager> link_;
  TransferConfig config_ = kBleTransferConfig;
};

// Asks the device manager for the live link, without a time limit. No device manager:
// DeviceNotConnected; any refusal (closed manager, recorder not connected): Ble with the device
// error's text.
boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>>
open_ble_transfer(runtime::Runtime& rt,
                  std::shared_ptr<tavio::quorvelle::DeviceManagerHandle> device_manager);

class BleTransferOpener final : public TransferOpener {
 public:
  explicit BleTransferOpener(shell::AppHandle app) : app_(std::move(app)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open()
      override;

 private:
  shell::AppHandle app_;
};

}  // namespace tavio::app::quorvelle
