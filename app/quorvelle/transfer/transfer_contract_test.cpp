// The transfer contract's texts and the interface's defaults for links without chunked layout.

#include <gtest/gtest.h>

#include <cerrno>

#include "app/quorvelle/transfer/device_file_transfer.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

// One row for each value of Kind, so a changed wording fails here before it reaches the user. The
// io row takes the operating system's own message for ENOENT, since that form carries no text of
// its own.
TEST(TransferErrorTest, DisplayTextsOfEveryVariant) {
  const std::vector<std::pair<TransferError, std::string>> cases{
      {TransferError::not_connected(), "Device not connected"},
      {TransferError::stalled(60), "Transfer stalled (no bytes for 60s)"},
      {TransferError::interrupted("link lost"), "Transfer interrupted: link lost"},
      {TransferError::file_not_found("REC", "a.mp3"), "File not found on device: REC/a.mp3"},
      {TransferError::delete_failed("refused"), "Delete failed: refused"},
      {TransferError::chunked_unsupported(), "Chunked operations unsupported"},
      {TransferError::chunked_list_timeout(), "Chunked list sessions timed out"},
      {TransferError::protocol("bad reply"), "Protocol error: bad reply"},
      {TransferError::cancelled(), "Download cancelled"},
      {TransferError::transport_changed(), "Transport changed (WiFi became available)"},
      {TransferError::transport_dead("socket closed"),
       "Transport dead (connection permanently lost): socket closed"},
      {TransferError::io(std::error_code(ENOENT, std::system_category())),
       "IO error: No such file or directory"},
  };
  // Compares the whole string, so punctuation and the "REC/a.mp3" join of folder and name are
  // pinned too.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// The category decides, not the number: EACCES in the system category comes back as the raw code,
// while std::make_error_code(std::errc::permission_denied) holds the same value in the generic
// category and yields nothing. A kind other than io has no code to give.
TEST(TransferErrorTest, RawOsCodeOnlyForSystemErrors) {
  EXPECT_EQ(TransferError::io(std::error_code(EACCES, std::system_category())).raw_os_error(),
            EACCES);
  EXPECT_EQ(TransferError::io(std::make_error_code(std::errc::permission_denied)).raw_os_error(),
            std::nullopt);
  EXPECT_EQ(TransferError::interrupted("x").raw_os_error(), std::nullopt);
}

// A link with no chunked layout: it overrides listing, download, delete and config, and leaves the
// session and chunk methods to the base class, whose defaults are what the test below calls.
// Overriding one of those here would make that test check the stub instead.
class ListingOnly final : public DeviceFileTransfer {
 public:
  TransferResult<std::vector<std::string>> list_dirs() override {
    co_return std::vector<std::string>{};
  }
  TransferResult<std::vector<DeviceFileEntry>> list_files(std::string) override {
    co_return std::vector<DeviceFileEntry>{};
  }
  TransferResult<void> download_file(std::string, std::string, std::filesystem::path,
                                     ProgressSender, std::uint64_t) override {
    co_return std::expected<void, TransferError>{};
  }
  TransferResult<void> delete_file(std::string, std::string) override {
    co_return std::expected<void, TransferError>{};
  }
  const TransferConfig& config() const override { return kWifiTransferConfig; }
};

// Asking for sessions on such a link succeeds with an empty optional, while the chunk calls and
// the session delete fail with chunked_unsupported. A caller can thus probe with list_sessions and
// fall back without treating the answer as an error.
TEST(DeviceFileTransferTest, DefaultsTellANonChunkedLinkFromAFailure) {
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  ListingOnly transfer;
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    auto sessions = co_await transfer.list_sessions("2025-01-31");
    // Two layers are checked: the call itself succeeded, and the optional inside holds no list. An
    // engaged optional with an empty vector would be a different answer, namely a chunked link
    // that has no sessions.
    EXPECT_TRUE(sessions.has_value() && !sessions->has_value());
    auto chunks = co_await transfer.list_chunks("2025-01-31", "20250131_142500");
    EXPECT_EQ(chunks.error().kind(), TransferError::Kind::chunked_unsupported);
    auto bytes = co_await transfer.read_chunk("2025-01-31", "20250131_142500", "000001.mp3");
    // Equality covers every field, so this also pins that the default adds no text, unlike the
    // check of the kind alone above.
    EXPECT_EQ(bytes.error(), TransferError::chunked_unsupported());
    auto deleted = co_await transfer.delete_session("2025-01-31", "20250131_142500");
    EXPECT_EQ(deleted.error(), TransferError::chunked_unsupported());
  });
}

// Pins the constants each link type runs with. BLE is allowed 60 seconds without bytes against 30
// for the other two, and USB is the one link that works without a BLE link beside it.
TEST(DeviceFileTransferTest, FixedConfigsAndTexts) {
  EXPECT_EQ(kUsbTransferConfig.stall_timeout_secs, 30u);
  EXPECT_FALSE(kUsbTransferConfig.needs_ble_link);
  EXPECT_EQ(kWifiTransferConfig.stall_timeout_secs, 30u);
  EXPECT_TRUE(kWifiTransferConfig.needs_ble_link);
  EXPECT_EQ(kBleTransferConfig.stall_timeout_secs, 60u);
  EXPECT_TRUE(kBleTransferConfig.needs_ble_link);
  EXPECT_EQ(transport_text(TransferTransport::Usb), "usb");
  EXPECT_EQ(transport_text(TransferTransport::Wifi), "wifi");
  EXPECT_EQ(transport_text(TransferTransport::Ble), "ble");
}

}  // namespace
}  // namespace tavio::app::quorvelle
