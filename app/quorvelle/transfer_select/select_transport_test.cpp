// The plugin's headers first: they name `quorvelle::` from inside tavio::app.
#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include "app/quorvelle/transfer_ble/ble_file_transfer.h"
#include "app/quorvelle/transfer_select/select_transport.h"
#include "app/quorvelle/transfer_usb/usb_file_transfer.h"
#include "app/quorvelle/transfer_wifi/wifi_file_transfer.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "app/utils/headless_test_app.h"
#include "plugins/quorvelle/usb/volume_channel.h"

namespace tavio::app::quorvelle {
namespace {

namespace road = tavio::quorvelle::wifi::test;
using tavio::quorvelle::UsbVolumeManager;

// The Wi-Fi opener the test hands in; which manager it was made from is kept.
class MarkedWifiOpener final : public TransferOpener {
 public:
  // Takes its own copy of the manager, as the factory is handed just a reference.
  explicit MarkedWifiOpener(WifiTransferManager manager) : manager(std::move(manager)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open()
      override {
    // Selecting must not open anything, so this refusal is never part of an expected result.
    co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::wifi_not_ready));
  }
  // Public so that a test can compare its downloader slot with the registered manager's.
  WifiTransferManager manager;
};

class SelectTransportTest : public road::WifiRoadFixture {
 protected:
  // Mounted state and path vary separately, because USB is chosen just when both are present.
  enum class Usb { absent, mounted_with_path, mounted_without_path, unmounted_with_path };
  // `empty` is a registered manager without a downloader; `held_but_locked` has one, but somebody
  // else holds its lock.
  enum class Wifi { absent, empty, held, held_but_locked };

  // The selection reduced to its label and the concrete types behind the opener and teardown, so a
  // label that doesn't match its opener is noticed.
  struct Choice {
    TransferTransport transport;
    bool usb_opener = false;
    bool ble_opener = false;
    bool wifi_opener = false;
    bool wifi_teardown = false;  // else NoLinkTeardown
  };

  // Builds a new app and manager for each row, so no registration carries over. The downloader
  // alone is reused: it goes into the manager here and back to the fixture at the end.
  Choice choose(Usb usb, Wifi wifi) {
    test::HeadlessApp app;
    auto handle = app.handle();
    if (usb != Usb::absent) {
      auto volume = std::make_shared<UsbVolumeManager>();
      if (usb == Usb::mounted_with_path) volume->channel().publish(true, "/media/rec");
      if (usb == Usb::mounted_without_path) volume->channel().publish(true, std::nullopt);
      if (usb == Usb::unmounted_with_path) volume->channel().publish(false, "/media/rec");
      EXPECT_TRUE(handle.manage(std::move(volume)));
    }
    // This manager and the registered copy share one slot, so a downloader installed through this
    // one is seen by select_transport.
    WifiTransferManager manager;
    if (wifi != Wifi::absent) {
      EXPECT_TRUE(handle.manage(std::make_shared<WifiTransferManager>(manager)));
    }
    if (wifi == Wifi::held || wifi == Wifi::held_but_locked) {
      EXPECT_FALSE(
          rt_.block_on(manager.install(manager.begin_setup(), take_downloader())).has_value());
    }
    // Declared outside the `if` so that the lock is still held while select_transport runs; a
    // guard inside the branch would be released at once.
    std::optional<WifiDownloaderSlot::Guard> busy;
    if (wifi == Wifi::held_but_locked) busy = manager.downloader()->try_lock();

    const WifiOpenerFactory factory = [](const WifiTransferManager& m) {
      return std::make_shared<MarkedWifiOpener>(m);
    };
    const auto selection = select_transport(handle, factory);
    Choice choice{selection.transport};
    choice.usb_opener = dynamic_cast<UsbTransferOpener*>(selection.opener.get()) != nullptr;
    choice.ble_opener = dynamic_cast<BleTransferOpener*>(selection.opener.get()) != nullptr;
    // Stays false when the opener was made from a manager with a different slot, so the flag
    // checks the source as well as the type.
    if (auto* marked = dynamic_cast<MarkedWifiOpener*>(selection.opener.get())) {
      // Made from a copy of the registered manager: it shares its slot.
      choice.wifi_opener = marked->manager.downloader() == manager.downloader();
    }
    choice.wifi_teardown = dynamic_cast<WifiLinkTeardown*>(selection.teardown.get()) != nullptr;
    // Whatever the choice, the teardown must be one of the two known kinds and not null.
    EXPECT_TRUE(choice.wifi_teardown ||
                dynamic_cast<NoLinkTeardown*>(selection.teardown.get()) != nullptr);
    // Releases the test's own lock first; otherwise the try_lock below would fail on it.
    busy.reset();
    // Hand the downloader back for the next row.
    if (wifi == Wifi::held || wifi == Wifi::held_but_locked) {
      auto slot = manager.downloader()->try_lock();
      EXPECT_TRUE(slot.has_value());
      if (slot && (*slot)->has_value()) downloader_ = std::move(**slot);
    }
    return choice;
  }

  // The first call joins the simulated Wi-Fi link and makes a downloader. Later calls hand out the
  // one that choose gave back, so the rows don't each repeat the join.
  tavio::quorvelle::wifi::WifiDownloader take_downloader() {
    if (!downloader_) {
      downloader_ = rt_.block_on(
          [this]()
              -> boost::asio::awaitable<std::optional<tavio::quorvelle::wifi::WifiDownloader>> {
            auto transport = co_await open_transport();
            if (!transport) co_return std::nullopt;
            auto made = co_await joined_downloader(transport);
            if (!made) co_return std::nullopt;
            co_return std::move(*made);
          });
    }
    auto out = std::move(*downloader_);
    // A moved-from optional still counts as filled. Without the reset the next call would hand out
    // the emptied downloader.
    downloader_.reset();
    return out;
  }

  std::optional<tavio::quorvelle::wifi::WifiDownloader> downloader_;
};

TEST_F(SelectTransportTest, UsbFirstThenAHeldWifiLinkThenBluetooth) {
  // Once, before the loop, because take_downloader opens a transport on the simulated link.
  start();
  using T = TransferTransport;
  struct Row {
    Usb usb;
    Wifi wifi;
    T transport;
    bool wifi_teardown;
  };
  // Half-ready USB states fall through to the next link: mounted without a path gives Wi-Fi if
  // that is held, else Bluetooth. The locked row goes to Bluetooth yet keeps the Wi-Fi teardown,
  // since the manager is registered.
  const Row rows[] = {
      {Usb::mounted_with_path, Wifi::absent, T::Usb, false},
      {Usb::mounted_with_path, Wifi::held, T::Usb, false},
      {Usb::mounted_without_path, Wifi::absent, T::Ble, false},
      {Usb::unmounted_with_path, Wifi::absent, T::Ble, false},
      {Usb::mounted_without_path, Wifi::held, T::Wifi, true},
      {Usb::absent, Wifi::held, T::Wifi, true},
      {Usb::absent, Wifi::held_but_locked, T::Ble, true},
      {Usb::absent, Wifi::empty, T::Ble, true},
      {Usb::absent, Wifi::absent, T::Ble, false},
  };
  for (const auto& row : rows) {
    // Names the row by its enum values: "usb 2, wifi 0" is mounted without a path and no Wi-Fi
    // manager.
    SCOPED_TRACE(::testing::Message()
                 << "usb " << static_cast<int>(row.usb) << ", wifi " << static_cast<int>(row.wifi));
    const auto choice = choose(row.usb, row.wifi);
    EXPECT_EQ(choice.transport, row.transport);
    // Comparing each flag with the expected transport also proves that the other two openers were
    // not made.
    EXPECT_EQ(choice.usb_opener, row.transport == T::Usb);
    EXPECT_EQ(choice.wifi_opener, row.transport == T::Wifi);
    EXPECT_EQ(choice.ble_opener, row.transport == T::Ble);
    EXPECT_EQ(choice.wifi_teardown, row.wifi_teardown);
  }
}

TEST_F(SelectTransportTest, WithoutAWifiOpenerAHeldLinkIsNotOffered) {
  start();
  test::HeadlessApp app;
  auto handle = app.handle();
  WifiTransferManager manager;
  ASSERT_TRUE(handle.manage(std::make_shared<WifiTransferManager>(manager)));
  EXPECT_FALSE(rt_.block_on(manager.install(manager.begin_setup(), take_downloader())).has_value());
  // The factory defaults to an empty function, so the held link is passed over for Bluetooth while
  // its teardown is still supplied.
  const auto selection = select_transport(handle);
  EXPECT_EQ(selection.transport, TransferTransport::Ble);
  EXPECT_NE(dynamic_cast<WifiLinkTeardown*>(selection.teardown.get()), nullptr);
}

TEST_F(SelectTransportTest, TheProgramsSelectionOffersAHeldLinkThroughTheWifiTransfer) {
  start();
  test::HeadlessApp app;
  auto handle = app.handle();
  WifiTransferManager manager;
  ASSERT_TRUE(handle.manage(std::make_shared<WifiTransferManager>(manager)));
  // Asked twice on the same app: the slot is empty now and filled at the second call, which shows
  // that the choice follows the present state and isn't remembered.
  EXPECT_EQ(select_program_transport(handle).transport, TransferTransport::Ble);
  EXPECT_FALSE(rt_.block_on(manager.install(manager.begin_setup(), take_downloader())).has_value());
  const auto selection = select_program_transport(handle);
  EXPECT_EQ(selection.transport, TransferTransport::Wifi);
  EXPECT_NE(dynamic_cast<WifiTransferOpener*>(selection.opener.get()), nullptr);
  EXPECT_NE(dynamic_cast<WifiLinkTeardown*>(selection.teardown.get()), nullptr);
}

}  // namespace
}  // namespace tavio::app::quorvelle
