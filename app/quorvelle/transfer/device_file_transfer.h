#pragma once
// One interface over the three links to the recorder (its USB volume, its Wi-Fi hotspot, its
// Bluetooth LE link), through which the bulk download, the recording probe and the automatic
// sync list, fetch and delete recordings without knowing the link. A transfer is shared by
// reference count; every operation takes it by shared reference, and implementations guard
// their own state.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/transfer/transfer_error.h"
#include "plugins/quorvelle/protocol/chunked.h"
#include "runtime/mpsc.h"

namespace tavio::app::quorvelle {

enum class TransferTransport : std::uint8_t { Usb = 0, Wifi = 1, Ble = 2 };

// "usb", "wifi", "ble": the transfer method of events and log lines.
std::string_view transport_text(TransferTransport transport);

// Fixed per transfer.
struct TransferConfig {
  // Seconds without download progress after which the caller gives the download up.
  std::uint64_t stall_timeout_secs = 30;
  // The transfer goes through the recorder's Bluetooth LE command channel, so a live recording
  // or a lost Bluetooth LE link ends it.
  bool needs_ble_link = false;
};

inline constexpr TransferConfig kUsbTransferConfig{30, false};
inline constexpr TransferConfig kWifiTransferConfig{30, true};
inline constexpr TransferConfig kBleTransferConfig{60, true};

struct TransferProgress {
  std::uint64_t bytes_transferred = 0;
  std::uint64_t bytes_total = 0;  // 0: unknown
  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// The sending end of a download's progress channel. The transfer drops it when it is done, so
// the caller's receiving end sees the channel close.
using ProgressSender = runtime::mpsc::Sender<TransferProgress>;

struct DeviceFileEntry {
  std::string filename;
  std::uint64_t size = 0;  // 0: the transfer does not learn it
  friend bool operator==(const DeviceFileEntry&, const DeviceFileEntry&) = default;
};

// As the device plugin's chunked listing reports it: date, session id, chunk file, size.
using ChunkEntry = tavio::quorvelle::protocol::ChunkInfo;

template <typename T>
using TransferResult = boost::asio::awaitable<std::expected<T, TransferError>>;

class DeviceFileTransfer {
 public:
  virtual ~DeviceFileTransfer() = default;

  virtual TransferResult<std::vector<std::string>> list_dirs() = 0;
  virtual TransferResult<std::vector<DeviceFileEntry>> list_files(std::string dir) = 0;
  // Writes the file to `destination`, sending progress while bytes arrive; `expected_size` (0:
  // unknown) only matters to transfers that cannot learn the size themselves. The caller may
  // abandon the operation before it completes.
  virtual TransferResult<void> download_file(std::string dir, std::string name,
                                             std::filesystem::path destination,
                                             ProgressSender progress,
                                             std::uint64_t expected_size) = 0;
  virtual TransferResult<void> delete_file(std::string dir, std::string name) = 0;
  // The chunked sessions of a day folder; an empty option: this link has no chunked listing.
  virtual TransferResult<std::optional<std::vector<std::string>>> list_sessions(std::string date);
  virtual TransferResult<std::vector<ChunkEntry>> list_chunks(std::string date,
                                                              std::string session_id);
  // The chunk's bytes as stored on the recorder (no CRC on this road).
  virtual TransferResult<std::vector<std::uint8_t>> read_chunk(std::string date,
                                                               std::string session_id,
                                                               std::string chunk_file);
  virtual TransferResult<void> delete_session(std::string date, std::string session_id);
  virtual const TransferConfig& config() const = 0;
};

// Opens the chosen transfer; asked once per pass of a run.
class TransferOpener {
 public:
  virtual ~TransferOpener() = default;
  virtual boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>>
  open() = 0;
};

// Whether the Wi-Fi link to the recorder is up, and its teardown (which never fails).
class LinkTeardown {
 public:
  virtual ~LinkTeardown() = default;
  virtual boost::asio::awaitable<bool> is_active() = 0;
  virtual boost::asio::awaitable<void> teardown() = 0;
};

class NoLinkTeardown final : public LinkTeardown {
 public:
  boost::asio::awaitable<bool> is_active() override;
  boost::asio::awaitable<void> teardown() override;
};

struct TransportSelection {
  std::shared_ptr<TransferOpener> opener;
  std::shared_ptr<LinkTeardown> teardown;
  TransferTransport transport = TransferTransport::Ble;
};

}  // namespace tavio::app::quorvelle
