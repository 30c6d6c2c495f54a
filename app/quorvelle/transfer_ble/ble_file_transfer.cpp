// The device plugin's headers name `quorvelle::` from inside tavio::app, which finds
// tavio::app::quorvelle once that is declared: they come first.
#include "plugins/quorvelle/actor/device_manager_handle.h"
// (separate block: the order above matters)
#include "app/quorvelle/transfer/part_file.h"
#include "app/quorvelle/transfer_ble/ble_file_transfer.h"
#include "app/quorvelle/transfer_paths/device_path.h"
#include "plugins/quorvelle/dto/device_state_dto.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/chunked.h"
#include "plugins/quorvelle/sync/manager.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

namespace fs = std::filesystem;
using tavio::quorvelle::QuorvelleError;
using tavio::quorvelle::SyncProgressDto;

// Maps the device plugin's errors onto the transfer's. Bluetooth and connection errors become
// not_connected and lose their own text; whatever has no closer match becomes a protocol error
// that keeps the device's display text.
TransferError convert_device_error(const QuorvelleError& error) {
  switch (error.kind()) {
    case QuorvelleError::Kind::Bluetooth:
    case QuorvelleError::Kind::Connection:
      return TransferError::not_connected();
    case QuorvelleError::Kind::ChunkedTransport:
      // The timeout is recognised by its exact text, so a change to that string on the plugin's
      // side would turn it into a protocol error. Other ChunkedTransport errors leave the switch
      // and end as protocol errors too.
      if (error.text() == "CHUNKED_LIST_SESSIONS_TIMEOUT") {
        return TransferError::chunked_list_timeout();
      }
      break;
    default:
      break;
  }
  return TransferError::protocol(error.display());
}

// Passes the link's progress on in the caller's type, one update at a time and in order. It ends
// when the inner channel has no more to give or when the caller no longer takes updates; the
// download itself goes on in the second case.
boost::asio::awaitable<void> relay_progress(runtime::mpsc::Receiver<SyncProgressDto> inner,
                                            ProgressSender caller) {
  for (;;) {
    auto update = co_await inner.recv();
    if (!update) break;
    TransferProgress progress{update->bytes_transferred, update->bytes_total};
    auto sent = co_await caller.send(progress);
    if (!sent) break;
  }
  inner.close();
}

BleFileTransfer::BleFileTransfer(runtime::Runtime& rt,
                                 std::shared_ptr<tavio::quorvelle::SyncManager> link)
    : rt_(rt), link_(std::move(link)) {}

TransferResult<std::vector<std::string>> BleFileTransfer::list_dirs() {
  auto dirs = co_await link_->list_dirs();
  if (!dirs) co_return std::unexpected(convert_device_error(dirs.error()));
  co_return std::move(*dirs);
}

TransferResult<std::vector<DeviceFileEntry>> BleFileTransfer::list_files(std::string dir) {
  // The folder goes into the recorder's command: the same one rule as every path component.
  if (auto checked = check_path_components({dir}); !checked) {
    co_return std::unexpected(checked.error());
  }
  // The folder is moved into the call, which is why the check has to come first.
  auto files = co_await link_->list_files(std::move(dir));
  if (!files) co_return std::unexpected(convert_device_error(files.error()));
  std::vector<DeviceFileEntry> entries;
  entries.reserve(files->size());
  // The listing's sizes are not the transfer's to trust: the receive learns the real one.
  for (auto& file : *files) entries.push_back({std::move(file.name), 0});
  co_return entries;
}

// Receives the whole file into memory and only then touches the disk, so a failed receive leaves
// neither a destination nor a part file. The unnamed last argument is ignored: this link does not
// use what the caller passes there.
TransferResult<void> BleFileTransfer::download_file(std::string dir, std::string name,
                                                    fs::path destination, ProgressSender progress,
                                                    std::uint64_t) {
  if (auto checked = check_path_components({dir, name}); !checked) {
    co_return std::unexpected(checked.error());
  }
  // The relay is started before the receive so that it empties the bounded channel while bytes
  // arrive. If the notifications cannot be opened, inner_tx goes away with this coroutine and the
  // relay ends with it.
  auto [inner_tx, inner_rx] = runtime::mpsc::channel<SyncProgressDto>(kInnerProgressCapacity);
  auto relay = rt_.spawn(relay_progress(std::move(inner_rx), std::move(progress)));

  // The stream is opened before the command is handed over, so the recorder's answer finds it
  // already there.
  auto stream = co_await link_->transport().notifications();
  if (!stream) co_return std::unexpected(convert_device_error(stream.error()));
  auto command = tavio::quorvelle::protocol::format_file_transfer_command(dir, name);
  tavio::quorvelle::sync::ProgressSink sink{name, std::move(inner_tx), kProgressStep};
  auto received =
      co_await link_->receive_file(std::move(*stream), std::move(command), 0,
                                   tavio::quorvelle::sync::ReceiveMode::Start, std::move(sink));
  // On failure the relay ends by itself once the receive has let its sender go.
  if (!received) co_return std::unexpected(convert_device_error(received.error()));
  // Aborted and then joined, so that no update is relayed once the download has returned. Updates
  // still queued at this point may be dropped: completion is told by the result, not by a last
  // progress update.
  relay.abort();
  (void)co_await relay.join();

  // The closure owns both the path and the bytes, as it runs on another thread. When the write or
  // the commit fails, the part file is removed: by the guard's destructor after a failed write, by
  // commit itself otherwise.
  auto write = [destination = std::move(destination),
                data = std::move(received->data)]() -> std::expected<void, TransferError> {
    auto part = PartFile::create(destination);
    if (!part) return std::unexpected(TransferError::io(part.error()));
    if (auto error = part->write(data)) return std::unexpected(TransferError::io(error));
    if (auto error = part->commit()) return std::unexpected(TransferError::io(error));
    return {};
  };
  // Two results are nested here. The outer one fails if the blocking task itself did not complete,
  // the inner one carries the outcome of the file work.
  auto written = co_await rt_.spawn_blocking(std::move(write));
  if (!written) {
    // Given its own text, this error shows the task's failure and reports no raw OS code, unlike
    // the io errors from inside the closure.
    co_return std::unexpected(
        TransferError::io(std::make_error_code(std::errc::io_error), written.error().to_string()));
  }
  co_return std::move(*written);
}

// Failures of the link are not converted by kind as elsewhere: even a lost connection becomes
// delete_failed with the device's text. A refused path component keeps the error of the check.
TransferResult<void> BleFileTransfer::delete_file(std::string dir, std::string name) {
  if (auto checked = check_path_components({dir, name}); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto deleted = co_await link_->delete_file(std::move(dir), std::move(name));
  if (!deleted) co_return std::unexpected(TransferError::delete_failed(deleted.error().display()));
  co_return std::expected<void, TransferError>{};
}

TransferResult<std::optional<std::vector<std::string>>> BleFileTransfer::list_sessions(
    std::string date) {
  auto sessions =
      co_await tavio::quorvelle::sync::list_sessions(link_->transport(), std::move(date));
  if (!sessions) co_return std::unexpected(convert_device_error(sessions.error()));
  // The optional is engaged even for an empty list, which tells "no sessions on that date" from
  // the interface's default answer of no chunked layout.
  co_return std::optional<std::vector<std::string>>(std::move(*sessions));
}

TransferResult<std::vector<ChunkEntry>> BleFileTransfer::list_chunks(std::string date,
                                                                     std::string session_id) {
  auto chunks = co_await tavio::quorvelle::sync::list_chunks(link_->transport(), std::move(date),
                                                             std::move(session_id));
  if (!chunks) co_return std::unexpected(convert_device_error(chunks.error()));
  co_return std::move(*chunks);
}

// Without a device manager the error is device_not_connected; when the manager cannot provide a
// link it is a ble error with the device's text. On success the transfer takes over this
// function's share of the link.
boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>>
open_ble_transfer(runtime::Runtime& rt,
                  std::shared_ptr<tavio::quorvelle::DeviceManagerHandle> device_manager) {
  if (!device_manager) {
    co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::device_not_connected));
  }
  auto link = co_await device_manager->request_download_link();
  if (!link) {
    co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::ble, link.error().display()));
  }
  co_return std::make_shared<BleFileTransfer>(rt, std::move(*link));
}

// The state lookup may come back null, which open_ble_transfer answers with device_not_connected.
boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>>
BleTransferOpener::open() {
  co_return co_await open_ble_transfer(app_.runtime(),
                                       app_.try_state<tavio::quorvelle::DeviceManagerHandle>());
}

}  // namespace tavio::app::quorvelle
