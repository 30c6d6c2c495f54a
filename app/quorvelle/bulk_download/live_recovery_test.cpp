// Recovery of an interrupted live recording, reached through the de-duplication as a run
// reaches it, on virtual time: the tries and their pauses, a transport change that starts the
// count again, the recovery task with and without a session, and a refused submission that
// keeps the recording instead of fetching it again.

#include "app/quorvelle/bulk_download/live_recovery.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/dedup.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using storage::SyncStatus;
using tavio::testing::FakeDownload;
using test::WholeFileFixture;

const std::string kRecoveredName = "20250314093005.mp3";
// As the log lines show it.
const std::string kRecoveredLogged = "<redacted>.mp3";

FakeDownload failing_recovery_download(
    TransferError error = TransferError::interrupted("link lost")) {
  FakeDownload d;
  d.error = std::move(error);
  return d;
}
FakeDownload succeeding_recovery_download() {
  FakeDownload d;
  d.content = test::encrypted_recording();
  return d;
}

struct Recovery {
  WholeFileFixture f;
  tavio::testing::LogCapture logs;
  storage::SyncTrackingKey live{"user-1", "QV-1", kRecoveredName};  // kept under the bare name

  explicit Recovery(std::optional<std::string> session = "sess-1") {
    f.insert_row(live, SyncStatus::session_created, "live_recording", std::move(session), "");
  }
  // The outcome and the virtual time it took.
  std::pair<FileOutcome, runtime::Duration> run() {
    return f.rt.block_on([&]() -> awaitable<std::pair<FileOutcome, runtime::Duration>> {
      const auto start = runtime::now();
      auto outcome = co_await dedup_tracked_file(f.ctx, *f.pass, f.file(kRecoveredName), 3, 9);
      co_return std::pair{outcome, runtime::now() - start};
    });
  }
  std::vector<std::string> retry_lines() const {
    std::vector<std::string> out;
    for (auto& line : test::bulk_lines(logs)) {
      if (line.starts_with("[bulk_download] Live recovery transfer failed")) out.push_back(line);
    }
    return out;
  }
};

TEST(LiveRecoveryTest, TwoFailuresThenSuccess) {
  Recovery r;
  r.f.transfer->script_download("RECORD", kRecoveredName, failing_recovery_download());
  r.f.transfer->script_download("RECORD", kRecoveredName, failing_recovery_download());
  r.f.transfer->script_download("RECORD", kRecoveredName, succeeding_recovery_download());
  auto [outcome, elapsed] = r.run();
  EXPECT_EQ(outcome, FileOutcome::Downloaded);
  EXPECT_EQ(elapsed, 4s) << "two pauses of 2 s";
  EXPECT_EQ(r.retry_lines(),
            (std::vector<std::string>{
                "[bulk_download] Live recovery transfer failed for " + kRecoveredLogged +
                    " (attempt 1/3): Transfer error: Transfer interrupted: link lost",
                "[bulk_download] Live recovery transfer failed for " + kRecoveredLogged +
                    " (attempt 2/3): Transfer error: Transfer interrupted: link lost"}));
  auto row = r.f.row(r.live);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "downloaded");
  EXPECT_EQ(row->device_directory, "RECORD");
  EXPECT_EQ(row->local_encrypted_path, r.f.cached(kRecoveredName).string());
  auto queued = r.f.engine.take();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_TRUE(queued[0].is_recovery);
  EXPECT_EQ(queued[0].existing_session_id, "sess-1");
  EXPECT_EQ(queued[0].recording_timestamp, "2025-03-14T09:30:05");
  EXPECT_EQ(r.f.deletes(), std::vector<std::string>{"delete RECORD/" + kRecoveredName});
  EXPECT_EQ(r.f.events.named("bulk_download:live_recording_recovered"),
            std::vector<std::string>{
                R"({"device_filename":"20250314093005.mp3","session_id":"sess-1"})"});
  const auto downloaded = r.f.events.named("bulk_download:file_downloaded");
  ASSERT_EQ(downloaded.size(), 1U);
  EXPECT_NE(downloaded[0].find(R"("recordingTimestamp":null)"), std::string::npos);
  EXPECT_TRUE(r.f.state->in_flight->contains(r.live));
}

TEST(LiveRecoveryTest, ThreeFailuresGiveUp) {
  Recovery r;
  r.f.transfer->script_download("RECORD", kRecoveredName, failing_recovery_download());
  auto [outcome, elapsed] = r.run();
  EXPECT_EQ(outcome, FileOutcome::Failed);
  EXPECT_EQ(elapsed, 4s);
  EXPECT_EQ(r.retry_lines().size(), 2U);
  EXPECT_TRUE(r.logs.contains("[bulk_download] Live recording recovery failed for " +
                              kRecoveredLogged +
                              ": Transfer error: Transfer interrupted: link lost"));
  EXPECT_EQ(r.f.events.named("bulk_download:file_failed"),
            std::vector<std::string>{R"({"deviceFilename":"20250314093005.mp3","error":)"
                                     R"("Transfer error: Transfer interrupted: link lost",)"
                                     R"("retryable":true})"});
  EXPECT_EQ(r.f.status_of(r.live), "session_created") << "the next run tries again";
  EXPECT_TRUE(r.f.deletes().empty());
  EXPECT_TRUE(r.f.engine.take().empty());
}

TEST(LiveRecoveryTest, ATransportChangeStartsTheCountAgain) {
  Recovery r;
  r.f.transfer->script_download("RECORD", kRecoveredName, failing_recovery_download());
  r.f.transfer->script_download("RECORD", kRecoveredName, failing_recovery_download());
  r.f.transfer->script_download("RECORD", kRecoveredName,
                                failing_recovery_download(TransferError::transport_changed()));
  auto wifi = std::make_shared<tavio::testing::FakeTransfer>(kWifiTransferConfig);
  wifi->script_download("RECORD", kRecoveredName, failing_recovery_download());
  wifi->script_download("RECORD", kRecoveredName, failing_recovery_download());
  wifi->script_download("RECORD", kRecoveredName, succeeding_recovery_download());
  r.f.ctx.select_transport = [wifi] {
    return TransportSelection{std::make_shared<test::FakeOpener>(wifi),
                              std::make_shared<NoLinkTeardown>(), TransferTransport::Wifi};
  };
  auto [outcome, elapsed] = r.run();
  EXPECT_EQ(outcome, FileOutcome::Downloaded) << "five failures, but never three on one link";
  EXPECT_EQ(elapsed, 8s);
  EXPECT_EQ(r.retry_lines().size(), 4U);
  EXPECT_EQ(r.f.pass->kind, TransferTransport::Wifi);
  EXPECT_EQ(wifi->calls().back(), "delete RECORD/" + kRecoveredName) << "the new link deletes";
  const auto downloaded = r.f.events.named("bulk_download:file_downloaded");
  ASSERT_EQ(downloaded.size(), 1U);
  EXPECT_NE(downloaded[0].find(R"("transferMethod":"wifi")"), std::string::npos);
}

TEST(LiveRecoveryTest, ARowWithoutSessionStillSubmits) {
  Recovery r(std::nullopt);
  r.f.transfer->script_download("RECORD", kRecoveredName, succeeding_recovery_download());
  EXPECT_EQ(r.run().first, FileOutcome::Downloaded);
  auto queued = r.f.engine.take();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_TRUE(queued[0].is_recovery);
  EXPECT_FALSE(queued[0].existing_session_id);
  EXPECT_EQ(
      r.f.events.named("bulk_download:live_recording_recovered"),
      std::vector<std::string>{R"({"device_filename":"20250314093005.mp3","session_id":null})"});
  EXPECT_TRUE(r.logs.contains("[bulk_download] Recovering live recording " + kRecoveredLogged +
                              " (session: None)"));
}

TEST(LiveRecoveryTest, AFailedDeleteStillSubmits) {
  Recovery r;
  r.f.transfer->script_download("RECORD", kRecoveredName, succeeding_recovery_download());
  r.f.transfer->set_delete_result("RECORD", kRecoveredName,
                                  std::unexpected(TransferError::delete_failed("busy")));
  EXPECT_EQ(r.run().first, FileOutcome::Downloaded);
  EXPECT_EQ(r.f.status_of(r.live), "device_delete_failed");
  EXPECT_EQ(r.f.engine.take().size(), 1U);
  const auto downloaded = r.f.events.named("bulk_download:file_downloaded");
  ASSERT_EQ(downloaded.size(), 1U);
  EXPECT_NE(downloaded[0].find(R"("deviceFileDeleted":false)"), std::string::npos);
}

TEST(LiveRecoveryTest, ARefusedSubmissionKeepsTheOnlyCopy) {
  Recovery r;
  r.f.transfer->script_download("RECORD", kRecoveredName, succeeding_recovery_download());
  r.f.engine.close();
  auto [outcome, elapsed] = r.run();
  EXPECT_EQ(outcome, FileOutcome::Failed);
  EXPECT_EQ(elapsed, 0s) << "not retried: the recorder's copy is gone";
  EXPECT_EQ(r.f.status_of(r.live), "upload_failed");
  EXPECT_TRUE(std::filesystem::exists(r.f.cached(kRecoveredName)));
  EXPECT_EQ(r.f.deletes().size(), 1U);
  EXPECT_EQ(r.f.events.named("bulk_download:file_failed").size(), 1U);
  EXPECT_EQ(r.f.state->in_flight->size(), 0U);
}

TEST(LiveRecoveryTest, ACancelledRunEndsAtTheNextTryWithoutAFailure) {
  Recovery r;
  r.f.transfer->script_download("RECORD", kRecoveredName, failing_recovery_download());
  auto token = r.f.pass->cancel_token;
  r.f.rt.spawn_detached(
      [](runtime::CancellationToken t) -> awaitable<void> {
        co_await runtime::sleep(1s);
        t.cancel();
      }(token),
      "cancel");
  auto [outcome, elapsed] = r.run();
  EXPECT_EQ(outcome, FileOutcome::Cancelled);
  EXPECT_TRUE(r.f.events.named("bulk_download:file_failed").empty());
  EXPECT_EQ(r.f.status_of(r.live), "session_created");
}

}  // namespace
}  // namespace tavio::app::quorvelle
