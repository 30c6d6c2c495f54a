#pragma once
// The transfer over the recorder's USB volume: listings, copies and removals under the volume's
// RECORD folder, each as one job on the blocking pool. No link on the volume is followed; a copy
// is written as its part file (part_file.h) and renamed only when complete; a copy whose caller
// gave the operation up stops at its next block and removes its part file.

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/transfer/device_file_transfer.h"
#include "app/quorvelle/transfer_usb/volume_files.h"
#include "shell/app_handle.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {
class UsbVolumeManager;
}

namespace tavio::app::quorvelle {

class UsbFileTransfer final : public DeviceFileTransfer {
 public:
  UsbFileTransfer(runtime::Runtime& rt, std::filesystem::path mount_path,
                  std::shared_ptr<usb::VolumeFileOps> file_ops = usb::real_volume_file_ops());

  // mount path / "RECORD"
  const std::filesystem::path& root() const { return root_; }

  TransferResult<std::vector<std::string>> list_dirs() override;
  TransferResult<std::vector<DeviceFileEntry>> list_files(std::string dir) override;
  TransferResult<void> download_file(std::string dir, std::string name,
                                     std::filesystem::path destination, ProgressSender progress,
                                     std::uint64_t expected_size) override;
  TransferResult<void> delete_file(std::string dir, std::string name) override;
  TransferResult<std::optional<std::vector<std::string>>> list_sessions(std::string date) override;
  TransferResult<std::vector<ChunkEntry>> list_chunks(std::string date,
                                                      std::string session_id) override;
  TransferResult<std::vector<std::uint8_t>> read_chunk(std::string date, std::string session_id,
                                                       std::string chunk_file) override;
  TransferResult<void> delete_session(std::string date, std::string session_id) override;
  const TransferConfig& config() const override { return config_; }

 private:
  template <typename R, typename F>
  TransferResult<R> run_job(F job);

  runtime::Runtime& rt_;
  std::filesystem::path mount_;
  std::filesystem::path root_;
  std::shared_ptr<usb::VolumeFileOps> file_ops_;
  TransferConfig config_ = kUsbTransferConfig;
};

// UsbNotReady when there is no volume manager, no mount path or a mount path that cannot be
// read.
std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> open_usb_transfer(
    runtime::Runtime& rt, const std::shared_ptr<tavio::quorvelle::UsbVolumeManager>& volume,
    std::shared_ptr<usb::VolumeFileOps> file_ops = usb::real_volume_file_ops());

// The opener of a USB selection: reads the volume state again each time it opens.
class UsbTransferOpener final : public TransferOpener {
 public:
  explicit UsbTransferOpener(shell::AppHandle app) : app_(std::move(app)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open()
      override;

 private:
  shell::AppHandle app_;
};

}  // namespace tavio::app::quorvelle
