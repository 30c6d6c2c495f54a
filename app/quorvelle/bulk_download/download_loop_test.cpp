// The download loop on virtual time with the scripted transfer: the stall rule per link, progress
// that keeps a download alive, cancellation, the transport-change signal, a transfer that gives
// its progress sender up, the expected-size cell and the progress payloads.

#include "app/quorvelle/bulk_download/download_loop.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::FakeDownload;

FakeDownload hangs() {
  FakeDownload d;
  d.hang = true;
  return d;
}
FakeDownload ends(runtime::Duration after, std::optional<TransferError> error = std::nullopt) {
  FakeDownload d;
  d.end_after = after;
  d.error = std::move(error);
  return d;
}
FakeDownload dropping_sender(FakeDownload d) {
  d.drop_sender = true;
  return d;
}
FakeDownload with_progress(FakeDownload d, std::vector<FakeDownload::Progress> progress) {
  d.progress = std::move(progress);
  return d;
}

struct Outcome {
  std::expected<void, BulkSyncError> result;
  runtime::Duration elapsed{};
  int still_running = 0;  // downloads the transfer still runs afterwards
  // Downloads still running when the loop returned: an abandoned one must have ended (and let
  // go of what it held) by then, before the run tears its link down.
  int running_on_return = 0;
};

class DownloadLoopTest : public ::testing::Test {
 protected:
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  test::RunFixture fixture_;
  testing::LogCapture logs_;
  std::shared_ptr<std::atomic<std::uint64_t>> cell_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  Outcome run(TransferConfig config, FakeDownload script,
              std::optional<runtime::Duration> cancel_at = std::nullopt,
              std::optional<runtime::Duration> change_at = std::nullopt) {
    auto transfer = std::make_shared<testing::FakeTransfer>(config);
    transfer->script_download("RECORD", "a.mp3", std::move(script));
    auto ctx = fixture_.context();
    auto pass =
        ActiveTransfer::for_pass(ctx, transfer, TransferTransport::Ble, fixture_.dir.path());
    Outcome out{std::expected<void, BulkSyncError>{}};
    rt_.block_on([&]() -> awaitable<void> {
      if (cancel_at) {
        rt_.spawn_detached(
            [](runtime::Duration at, runtime::CancellationToken token) -> awaitable<void> {
              co_await runtime::sleep(at);
              token.cancel();
            }(*cancel_at, pass.cancel_token),
            "cancel");
      }
      if (change_at) {
        rt_.spawn_detached(
            [](runtime::Duration at, std::shared_ptr<TransportChange> change) -> awaitable<void> {
              co_await runtime::sleep(at);
              change->tell();
            }(*change_at, pass.transport_change),
            "change");
      }
      const auto start = runtime::now();
      DownloadRequest request{"RECORD", "a.mp3", fixture_.dir / "a.mp3", "ble", 0, 3, 7, cell_};
      out.result = co_await download_with_watchdog(ctx, pass, std::move(request));
      out.elapsed = runtime::now() - start;
      out.running_on_return = transfer->downloads_running();
      co_await runtime::sleep(1ms);  // lets an abandoned download end
      out.still_running = transfer->downloads_running();
    });
    return out;
  }
};

// A stall ends the download after the link's time-out. On Bluetooth LE and USB it is a failure
// worth another try on the same link; on Wi-Fi the link is gone (a recorder out of reach leaves
// its connection open and silent), so it is a transport change, for the run to give the link up.
TEST_F(DownloadLoopTest, StallsAfterTheLinksTimeout) {
  const std::vector<std::tuple<std::string, TransferConfig, int, std::string>> cases{
      {"Bluetooth LE", kBleTransferConfig, 60,
       "Transfer error: Transfer stalled (no bytes for 60s)"},
      {"USB", kUsbTransferConfig, 30, "Transfer error: Transfer stalled (no bytes for 30s)"},
      {"Wi-Fi", kWifiTransferConfig, 30,
       BulkSyncError(BulkSyncError::Kind::transport_changed).display()},
  };
  for (const auto& [name, config, secs, error] : cases) {
    SCOPED_TRACE(name);
    logs_.clear();
    auto out = run(config, hangs());
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().display(), error);
    EXPECT_EQ(out.elapsed, std::chrono::seconds(secs));
    EXPECT_EQ(out.still_running, 0) << "the hung transfer is abandoned";
    EXPECT_EQ(out.running_on_return, 0) << "the hung transfer ended before the loop returned";
    EXPECT_TRUE(
        logs_.contains("[bulk_download] Stall timeout (" + std::to_string(secs) + "s) for <redacted>.mp3"));
  }
}

TEST_F(DownloadLoopTest, ProgressEvery25SecondsNeverStallsOnUsb) {
  FakeDownload script;
  for (int i = 0; i < 5; ++i) script.progress.push_back({25s, 100, 0});
  script.end_after = 25s;
  auto out = run(kUsbTransferConfig, script);
  EXPECT_TRUE(out.result.has_value());
  EXPECT_EQ(out.elapsed, 150s);
  const std::string same =
      R"({"completedFiles":3,"totalFiles":7,"currentFileName":"a.mp3","bytesTransferred":100,"bytesTotal":0,"transferMethod":"ble"})";
  EXPECT_EQ(fixture_.events.named("bulk_download:progress"), std::vector<std::string>(5, same));
}

TEST_F(DownloadLoopTest, HowADownloadEnds) {
  struct Case {
    std::string name;
    FakeDownload script;
    std::optional<runtime::Duration> cancel_at;
    std::optional<runtime::Duration> change_at;
    std::optional<BulkSyncError> error;  // none: success
    runtime::Duration elapsed;
    std::string line;
  };
  using TE = TransferError;
  const BulkSyncError cancelled(BulkSyncError::Kind::cancelled);
  const BulkSyncError changed(BulkSyncError::Kind::transport_changed);
  auto transfer_error = [](std::string text) {
    return BulkSyncError(BulkSyncError::Kind::transfer, std::move(text));
  };
  const std::vector<Case> cases{
      {"cancel mid-transfer", hangs(), 10s, std::nullopt, cancelled, 10s,
       "[bulk_download] Download cancelled mid-transfer for <redacted>.mp3"},
      {"transport-change signal", hangs(), std::nullopt, 10s, changed, 10s,
       "[bulk_download] Transport changed mid-transfer for <redacted>.mp3 — will re-download with new "
       "transport"},
      {"transfer died", ends(5s, TE::transport_dead("socket closed")), std::nullopt, std::nullopt,
       changed, 5s, ""},
      {"transfer saw a better link", ends(5s, TE::transport_changed()), std::nullopt, std::nullopt,
       changed, 5s, ""},
      // A link that dropped by itself is a failure worth retrying, not the end of the run.
      {"link dropped, run not cancelled", ends(5s, TE::not_connected()), std::nullopt, std::nullopt,
       transfer_error("Device not connected"), 5s, ""},
      {"interrupted, run not cancelled", ends(5s, TE::interrupted("cable")), std::nullopt,
       std::nullopt, transfer_error("Transfer interrupted: cable"), 5s, ""},
      {"cancelled by the transfer, run not cancelled", ends(5s, TE::cancelled()), std::nullopt,
       std::nullopt, transfer_error("Download cancelled"), 5s, ""},
      {"link dropped after the run was cancelled", ends(5s, TE::not_connected()), 0s, std::nullopt,
       cancelled, 0s, ""},
      {"file gone", ends(1s, TE::file_not_found("RECORD", "a.mp3")), std::nullopt, std::nullopt,
       transfer_error("File not found on device: RECORD/a.mp3"), 1s, ""},
      // The transfer gives its sender up and hangs: still cancellable...
      {"dropped sender, then cancelled", dropping_sender(hangs()), 20s, std::nullopt, cancelled,
       20s, "[bulk_download] Download cancelled mid-transfer for <redacted>.mp3"},
      // ...still open to a transport change...
      {"dropped sender, then a change", dropping_sender(hangs()), std::nullopt, 20s, changed, 20s,
       ""},
      // ...and given up one stall period after it let go.
      {"dropped sender, then nothing", dropping_sender(with_progress(hangs(), {{40s, 10, 0}})),
       std::nullopt, std::nullopt, transfer_error("Transfer stalled (no bytes for 60s)"), 100s,
       "[bulk_download] Stall timeout (60s) for <redacted>.mp3"},
      {"dropped sender, then success", dropping_sender(ends(50s)), std::nullopt, std::nullopt,
       std::nullopt, 50s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    auto out = run(kBleTransferConfig, c.script, c.cancel_at, c.change_at);
    if (c.error) {
      ASSERT_FALSE(out.result.has_value());
      EXPECT_EQ(out.result.error(), *c.error);
    } else {
      EXPECT_TRUE(out.result.has_value());
    }
    EXPECT_EQ(out.elapsed, c.elapsed);
    EXPECT_EQ(out.still_running, 0);
    EXPECT_EQ(out.running_on_return, 0);
    if (!c.line.empty()) {
      EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    }
  }
}

// A change told while progress keeps coming (a fast link, or a loop behind on a busy machine)
// ends the download all the same: the signal is not lost to a progress report taken first.
TEST_F(DownloadLoopTest, AChangeBesideSteadyProgressEndsTheDownload) {
  FakeDownload script;
  script.progress.assign(400, {1ms, 10, 0});
  script.hang = true;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto out = run(kBleTransferConfig, script, std::nullopt, 200ms);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error(), BulkSyncError(BulkSyncError::Kind::transport_changed));
    EXPECT_LE(out.elapsed, 202ms);
  }
}

TEST_F(DownloadLoopTest, TheExpectedSizeCellKeepsTheLastReportedTotal) {
  cell_->store(123);
  auto zeros = run(kBleTransferConfig, with_progress(ends(1s), {{1s, 10, 0}, {1s, 20, 0}}));
  EXPECT_TRUE(zeros.result.has_value());
  EXPECT_EQ(cell_->load(), 123u);

  auto totals =
      run(kBleTransferConfig,
          with_progress(ends(1s),
                        {{1s, 10, 0}, {1s, 20, 5000}, {1s, 30, 0}, {1s, 40, 6000}, {1s, 50, 0}}));
  EXPECT_TRUE(totals.result.has_value());
  EXPECT_EQ(cell_->load(), 6000u);
  EXPECT_EQ(
      fixture_.events.named("bulk_download:progress").back(),
      R"({"completedFiles":3,"totalFiles":7,"currentFileName":"a.mp3","bytesTransferred":50,"bytesTotal":0,"transferMethod":"ble"})");
}

}  // namespace
}  // namespace tavio::app::quorvelle
