/*
 * Supplies the transport names and the default answers for a link without chunked sessions or
 * without a connection to tear down.
 */
#include "app/quorvelle/transfer/device_file_transfer.h"

namespace tavio::app::quorvelle {

// Without a default case, compilers can warn when a new transport is not handled; the last return
// covers values outside the enum.
std::string_view transport_text(TransferTransport transport) {
  switch (transport) {
    case TransferTransport::Usb:
      return "usb";
    case TransferTransport::Wifi:
      return "wifi";
    case TransferTransport::Ble:
      return "ble";
  }
  return "ble";
}

// The defaults answer at once without touching the device.
TransferResult<std::optional<std::vector<std::string>>> DeviceFileTransfer::list_sessions(
    std::string) {
  // This is a success holding an empty option, so callers can tell "no chunked listing" from a day
  // without sessions and from an error.
  co_return std::optional<std::vector<std::string>>{};
}

TransferResult<std::vector<ChunkEntry>> DeviceFileTransfer::list_chunks(std::string, std::string) {
  co_return std::unexpected(TransferError::chunked_unsupported());
}

TransferResult<std::vector<std::uint8_t>> DeviceFileTransfer::read_chunk(std::string, std::string,
                                                                         std::string) {
  co_return std::unexpected(TransferError::chunked_unsupported());
}

TransferResult<void> DeviceFileTransfer::delete_session(std::string, std::string) {
  co_return std::unexpected(TransferError::chunked_unsupported());
}

boost::asio::awaitable<bool> NoLinkTeardown::is_active() { co_return false; }
boost::asio::awaitable<void> NoLinkTeardown::teardown() { co_return; }

}  // namespace tavio::app::quorvelle
