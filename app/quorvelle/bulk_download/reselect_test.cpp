// Transport re-selection with a scripted selector: the Wi-Fi teardown, the swap of transfer,
// kind and live-recording flag, and the failures that leave the old transfer in place.

#include "app/quorvelle/bulk_download/reselect.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "app/quorvelle/bulk_download/state_watcher.h"
#include "app/utils/headless_test_app.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;

// Any kind other than USB or Wi-Fi gets the Bluetooth LE config.
TransferConfig config_of(TransferTransport kind) {
  return kind == TransferTransport::Usb    ? kUsbTransferConfig
         : kind == TransferTransport::Wifi ? kWifiTransferConfig
                                           : kBleTransferConfig;
}

// Runs one re-selection per row and compares the result, a log line, the timeline, the event names
// and the pass. For the torn-down Wi-Fi row, the pass starts on Wifi with a manager and Ble
// selected: the timeline must hold one teardown, the events one wifi:disconnected, and the pass
// must end on Ble.
TEST(ReselectTransportTest, TheTable) {
  struct Case {
    std::string name;
    TransferTransport from;
    // False makes the link callback return null, so even a run on Wi-Fi expects no teardown and no
    // event.
    bool wifi_manager;
    std::optional<TransferTransport> selected;  // none: no selector at all
    // When set, the opener answers with this error instead of the new transfer.
    std::optional<BulkSyncError> open_error;
    bool moved;
    std::vector<std::string> timeline;
    std::vector<std::string> events;  // event names
    // One log line that must occur among others; the teardown row names the teardown line here,
    // not the final re-selected one.
    std::string line;
  };
  const std::vector<Case> cases{
      {"Bluetooth LE run, USB now mounted",
       TransferTransport::Ble,
       true,
       TransferTransport::Usb,
       std::nullopt,
       true,
       {},
       {},
       "[bulk_download] Transport re-selected: ble \u2192 usb"},
      {"dead Bluetooth LE, nothing better",
       TransferTransport::Ble,
       false,
       TransferTransport::Ble,
       std::nullopt,
       true,
       {},
       {},
       "[bulk_download] Transport re-selected: ble \u2192 ble"},
      {"dead Wi-Fi is torn down first",
       TransferTransport::Wifi,
       true,
       TransferTransport::Ble,
       std::nullopt,
       true,
       {"teardown_wifi @0"},
       {"wifi:disconnected"},
       "[bulk_download] Tearing down dead WiFi before re-select"},
      {"Wi-Fi run without a Wi-Fi manager",
       TransferTransport::Wifi,
       false,
       TransferTransport::Ble,
       std::nullopt,
       true,
       {},
       {},
       "[bulk_download] Transport re-selected: wifi \u2192 ble"},
      {"the chosen link cannot be opened",
       TransferTransport::Ble,
       false,
       TransferTransport::Ble,
       BulkSyncError(BulkSyncError::Kind::device_not_connected),
       false,
       {},
       {"bulk_download:file_failed"},
       "[bulk_download] Transport creation failed for <redacted>.mp3: Device is not connected"},
      {"no link can be selected",
       TransferTransport::Usb,
       false,
       std::nullopt,
       std::nullopt,
       false,
       {},
       {"bulk_download:file_failed"},
       "[bulk_download] Transport re-selection failed for <redacted>.mp3: no transport can be selected"},
  };
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fixture and log capture are made anew for each row, so events and lines of one row cannot
    // satisfy the next.
    test::RunFixture fixture;
    testing::LogCapture logs;
    auto ctx = fixture.context(c.from);
    auto old_transfer = std::make_shared<testing::FakeTransfer>(config_of(c.from));
    auto pass = ActiveTransfer::for_pass(ctx, old_transfer, c.from, fixture.dir.path());
    auto wifi = std::make_shared<test::FakeWifiLink>(fixture.timeline);
    ctx.wifi_link = [&]() -> std::shared_ptr<WifiLink> { return c.wifi_manager ? wifi : nullptr; };
    // Stays null in the row without a selector, which expects no move and so never compares it.
    std::shared_ptr<testing::FakeTransfer> new_transfer;
    if (c.selected) {
      new_transfer = std::make_shared<testing::FakeTransfer>(config_of(*c.selected));
      std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError> answer = new_transfer;
      if (c.open_error) answer = std::unexpected(*c.open_error);
      auto opener = std::make_shared<test::FakeOpener>(answer);
      // A row without a selection leaves the selector as the fixture made it. The last row relies
      // on that being empty, since its expected log line comes from the branch for a missing
      // selector.
      ctx.select_transport = [opener, kind = *c.selected] {
        return TransportSelection{opener, std::make_shared<NoLinkTeardown>(), kind};
      };
    }
    const bool moved = rt.block_on([&]() -> awaitable<bool> {
      // Restarted directly before the call, so the setup above does not count towards the expected
      // timeline.
      fixture.timeline.restart();
      co_return co_await reselect_transport(pass, ctx, "a.mp3");
    });
    EXPECT_EQ(moved, c.moved);
    // The name goes in as a.mp3, and the log must show it with the stem redacted.
    EXPECT_TRUE(
        logs.contains("[bulk_download] Transport changed during <redacted>.mp3 — re-selecting "
                      "(current: " +
                      std::string(transport_text(c.from)) + ")"));
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
    EXPECT_EQ(fixture.timeline.entries(), c.timeline);
    std::vector<std::string> names;
    for (auto& [name, payload] : fixture.events.all()) names.push_back(name);
    // The whole list is compared, so an unexpected extra event fails the row too: a move from
    // Bluetooth LE to USB must emit nothing.
    EXPECT_EQ(names, c.events);
    if (moved) {
      // Compares pointers: the pass must hold the very transfer the opener returned, not merely
      // one of the same kind.
      EXPECT_EQ(pass.transfer, new_transfer);
      EXPECT_EQ(pass.kind, *c.selected);
      EXPECT_EQ(pass.live->kind(), *c.selected);
      // The flag must follow the new transfer's own config, which is where the re-selection reads
      // it.
      EXPECT_EQ(pass.live->needs_ble_link(), config_of(*c.selected).needs_ble_link);
    } else {
      EXPECT_EQ(pass.transfer, old_transfer);
      EXPECT_EQ(pass.kind, c.from);
      EXPECT_EQ(pass.live->kind(), c.from);
      // An assertion rather than an expectation, because the next check indexes the first element.
      ASSERT_EQ(fixture.events.named("bulk_download:file_failed").size(), 1u);
      // Payloads are recorded as compact JSON, so the searched text has no space after the colon.
      EXPECT_NE(fixture.events.named("bulk_download:file_failed")[0].find(R"("retryable":true)"),
                std::string::npos);
    }
  }
}

// Registered on the application, the watcher sees the state events, and reads the pass's
// current transfer kind: a run moved from Bluetooth LE to USB is not cancelled by the
// Bluetooth LE disconnect that the USB mount causes.
TEST(ReselectTransportTest, TheStateWatcherFollowsTheReselectedKind) {
  app::test::HeadlessApp app;
  test::RunFixture fixture;
  auto ctx = fixture.context(TransferTransport::Ble);
  auto ble = std::make_shared<testing::FakeTransfer>(kBleTransferConfig);
  auto usb = std::make_shared<testing::FakeTransfer>(kUsbTransferConfig);
  auto pass = ActiveTransfer::for_pass(ctx, ble, TransferTransport::Ble, fixture.dir.path());
  auto opener = std::make_shared<test::FakeOpener>(usb);
  ctx.select_transport = [opener] {
    return TransportSelection{opener, std::make_shared<NoLinkTeardown>(), TransferTransport::Usb};
  };
  // Registered while the pass is still on Bluetooth LE. The first check below therefore holds only
  // if the watcher reads the kind when the event arrives, not when it was registered.
  auto listener = watch_device_state(app.handle(), WatcherCells::for_pass(pass));
  ASSERT_TRUE(listener.has_value());

  app.runtime->block_on([&]() -> awaitable<void> {
    const bool moved = co_await reselect_transport(pass, ctx, "a.mp3");
    EXPECT_TRUE(moved);
  });
  ASSERT_TRUE(app.handle().emit("quorvelle:state_changed",
                                nlohmann::json::parse(R"({"type":"disconnected"})")));
  // Settling comes before the check, since finding the run not cancelled proves nothing while the
  // event may still be waiting.
  app.settle();
  EXPECT_FALSE(ctx.handle->cancel_token.is_cancelled());

  // Back to Bluetooth LE: the same event now ends the run.
  pass.live->set(TransferTransport::Ble, true);
  // Shows that the watcher does hear this event, so the earlier lack of a cancel came from the USB
  // kind and not from a deaf listener.
  ASSERT_TRUE(app.handle().emit("quorvelle:state_changed",
                                nlohmann::json::parse(R"({"type":"disconnected"})")));
  app.settle();
  EXPECT_TRUE(ctx.handle->cancel_token.is_cancelled());
  EXPECT_EQ(current_cancel_reason(*ctx.handle), "device_disconnected");
  // Removed while the pass and its context still exist; the application was declared first and is
  // destroyed last.
  app.handle().unlisten(*listener);
}

}  // namespace
}  // namespace tavio::app::quorvelle
