#pragma once
// What a bulk-download run hands to every piece of its per-file work: the run's context (read
// only once the run has started), the state of one pass, and the answer for one file.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/quorvelle/bulk_download/compared_copies.h"
#include "app/quorvelle/bulk_download/device_manager_access.h"
#include "app/quorvelle/bulk_download/events.h"
#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/bulk_download/usb_access_report.h"
#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/transfer/device_file_transfer.h"
#include "app/session_creation_engine/engine_handle.h"
#include "runtime/cancellation_token.h"
#include "runtime/select.h"
#include "shell/app_handle.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::app::quorvelle {

// Chooses the best link now available (a mounted USB volume, else a held Wi-Fi link, else
// Bluetooth LE); never fails.
using TransportSelector = std::function<TransportSelection()>;

// The Wi-Fi transfer manager's teardown of the recorder's Wi-Fi link (reports nothing back).
class WifiLink {
 public:
  virtual ~WifiLink() = default;
  virtual boost::asio::awaitable<void> teardown_wifi() = 0;
};
// Null when the program has no Wi-Fi transfer manager.
using WifiLinkAccessor = std::function<std::shared_ptr<WifiLink>()>;

struct BulkRunContext {
  shell::AppHandle app;
  std::string user_id;
  std::string device_serial;
  // Opens a new transfer of the run's kind, once per pass.
  std::shared_ptr<TransferOpener> transfer_source;
  // Released by the transport-teardown guard at the run's end.
  std::shared_ptr<LinkTeardown> transport_session;
  // The store, the run slot and the pending releases of earlier runs.
  std::shared_ptr<QuorvelleSyncState> sync_state;
  TransferTransport transfer_kind = TransferTransport::Ble;
  std::optional<RecordingKey> recording_key;
  // The running engine the run submits to; none: submissions fail as a closed engine.
  std::optional<engine::EngineHandle> engine;
  std::filesystem::path app_data_dir;
  // Shared with the run's handle in the slot.
  std::shared_ptr<BulkRunHandle> handle;
  std::uint64_t run_id = 0;
  // What need not be paid for again on a later pass or file: the recorder files compared with
  // their rows (the program's, filled by the starter: kept across runs while they stay listed),
  // and the kept keys the run read.
  std::shared_ptr<ComparedCopies> compared = std::make_shared<ComparedCopies>();
  std::shared_ptr<storage::KeptKeyCache> kept_keys = std::make_shared<storage::KeptKeyCache>();

  // Seams, filled from the application by the starter; tests hand in fakes.
  EventSink events;
  DeviceManagerAccessor device_manager;
  TransportSelector select_transport;
  WifiLinkAccessor wifi_link;
  UsbVolumeAccessor usb_volume;
  // Makes a cached recording and its folder entry durable before the recorder's copy is
  // deleted; empty: fsync of both.
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&)> flush_to_disk;
};

// The pass's current transfer kind and whether it needs the Bluetooth LE link, changed together
// by re-selection while the state watcher reads them from the event dispatch.
class LiveTransferCells {
 public:
  LiveTransferCells(TransferTransport kind, bool needs_ble_link) { set(kind, needs_ble_link); }
  void set(TransferTransport kind, bool needs_ble_link) {
    packed_.store(static_cast<std::uint16_t>(static_cast<std::uint16_t>(kind) << 1 |
                                             (needs_ble_link ? 1 : 0)));
  }
  TransferTransport kind() const { return static_cast<TransferTransport>(packed_.load() >> 1); }
  bool needs_ble_link() const { return (packed_.load() & 1) != 0; }

 private:
  std::atomic<std::uint16_t> packed_{0};
};

// Whether the run's listings are the connected recorder's own: not on a USB volume, where
// nothing tells whose recorder it is and another recorder may name its files alike.
bool listing_is_the_recorders(const BulkRunContext& context);

// The serial the run keeps the rows of the files it lists under: the run's, or, on a USB volume,
// the volume's own (storage::usb_volume_rows_serial), so that another recorder's files never
// share keys or cached copies with the recorder's.
std::string rows_serial(const BulkRunContext& context);

// The state of one pass that obtained a transfer.
struct ActiveTransfer {
  // The run's current transfer; the per-file code looks it up at each use.
  std::shared_ptr<DeviceFileTransfer> transfer;
  TransferTransport kind = TransferTransport::Ble;
  runtime::CancellationToken cancel_token;
  std::shared_ptr<CancelReasonCell> cancel_reason;
  std::shared_ptr<TransportChange> transport_change;
  std::shared_ptr<LiveTransferCells> live;
  std::filesystem::path offline_cache;
  std::string reason = "complete";
  std::uint32_t downloaded = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::uint32_t decrypt_failed = 0;  // also counted in `failed`
  // Files whose names the recorder's commands cannot carry: also counted in `failed`, and no
  // reason for another pass.
  std::uint32_t unsyncable = 0;
  std::optional<shell::ListenerId> listener;

  static ActiveTransfer for_pass(const BulkRunContext& context,
                                 std::shared_ptr<DeviceFileTransfer> transfer,
                                 TransferTransport kind, std::filesystem::path offline_cache);
};

enum class FileOutcome { Downloaded, Skipped, Failed, Cancelled, NotTracked };

// The operation's result, or none when the token was cancelled first (both ready at once: a
// random one of the two).
template <typename T>
boost::asio::awaitable<std::optional<T>> run_cancellable(runtime::CancellationToken token,
                                                         boost::asio::awaitable<T> operation) {
  auto outcome = co_await runtime::select(runtime::on(std::move(operation)), runtime::on(token));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

// The run time the run's detached work goes to: the calling task's, else the application's.
runtime::Runtime& run_time(const BulkRunContext& context);

}  // namespace tavio::app::quorvelle
