// The run's spine on virtual time over a real store: the road it takes per transport, passes,
// counting, the single automatic retry, early ends and the completion event's place.

#include "app/quorvelle/bulk_download/orchestrator.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "app/quorvelle/bulk_download/chunked_test_support.h"
#include "app/quorvelle/file_digest.h"
#include "app/utils/headless_test_app.h"

namespace tavio::app::quorvelle::test {
namespace {

using boost::asio::awaitable;
using tavio::testing::FakeDownload;

FakeDownload failing_run_download() {
  FakeDownload d;
  d.error = TransferError::interrupted("link lost");
  return d;
}
FakeDownload succeeding_run_download() {
  FakeDownload d;
  d.content = encrypted_recording();
  return d;
}

struct RunTest : ChunkedFixture, ::testing::Test {
  // Called with each event as it is sent, before it is recorded.
  std::function<void(std::string_view)> on_event;
  std::optional<bool> running_at_completion;
  std::size_t runs = 0;

  void use(TransferTransport kind) {
    ctx.transfer_kind = kind;
    ctx.handle = std::make_shared<BulkRunHandle>("user-1", "QV-1", kind);
    ctx.transfer_source = std::make_shared<FakeOpener>(std::shared_ptr<DeviceFileTransfer>(link));
    auto recorded = events.sink();
    ctx.events = [this, recorded](std::string_view name, const nlohmann::ordered_json& payload) {
      if (name == kCompleteEvent) {
        auto flag = ctx.handle->running->try_lock();
        if (flag) running_at_completion = **flag;
      }
      if (on_event) on_event(name);
      recorded(name, payload);
    };
  }
  nlohmann::json run() {
    rt.block_on([&]() -> awaitable<void> { co_await BulkDownloadOrchestrator::run(ctx); });
    settle();
    const auto done = events.named(kCompleteEvent);
    EXPECT_EQ(done.size(), ++runs) << "one completion event per run";
    return done.empty() ? nlohmann::json{} : nlohmann::json::parse(done.back());
  }
  void files_on_recorder(
      const std::vector<std::pair<std::string, std::vector<FakeDownload>>>& files) {
    std::vector<DeviceFileEntry> listed;
    for (const auto& [name, scripts] : files) {
      listed.push_back({name, encrypted_recording().size()});
      for (const auto& script : scripts) transfer->script_download(std::string(kDir), name, script);
      transfer->set_delete_result(std::string(kDir), name, {});
    }
    transfer->set_dirs(std::vector<std::string>{std::string(kDir)});
    transfer->set_files(std::string(kDir), listed);
  }
  std::size_t calls_containing(std::string_view text) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        transfer->calls(),
        [&](const std::string& call) { return call.find(text) != std::string::npos; }));
  }
};

TEST_F(RunTest, EmptyRecorderEndsWithNoFilesAndWifiNeverTakesTheChunkedRoad) {
  use(TransferTransport::Wifi);
  transfer->set_dirs(std::vector<std::string>{std::string(kDir), std::string(kDate)});
  transfer->set_files(std::string(kDir), std::vector<DeviceFileEntry>{});
  transfer->set_files(std::string(kDate), std::vector<DeviceFileEntry>{});
  const auto done = run();
  EXPECT_EQ(done["reason"], "no_files");
  EXPECT_EQ(done["totalDiscovered"], 0);
  EXPECT_EQ(calls_containing("list_sessions"), 0u);
  EXPECT_EQ(running_at_completion, true) << "the event goes out before the flag clears";
  auto flag = ctx.handle->running->try_lock();
  ASSERT_TRUE(flag);
  EXPECT_FALSE(**flag);
}

// A live recording that left the recorder while its row still says the session is interrupted:
// the next run on the emptied recorder settles the row, and an empty USB volume does not (it may
// be another recorder's). Either way nothing says its audio reached the cloud, so the session is
// still listed as interrupted.
TEST_F(RunTest, AnEmptyRecorderSettlesTheRowOfALiveRecordingThatLeftIt) {
  for (const auto kind : {TransferTransport::Usb, TransferTransport::Ble}) {
    SCOPED_TRACE(kind == TransferTransport::Ble ? "Bluetooth LE" : "USB volume");
    use(kind);
    device_manager->serial = "QV-1";
    transfer->set_dirs(std::vector<std::string>{});
    const auto live = live_key("20261219_181429.mp3");
    if (kind == TransferTransport::Usb) {
      set_row(live, storage::SyncStatus::session_created, "live_recording", "s-live", "r-live");
    }
    const auto interrupted = [&] {
      auto store = state->storage.lock_blocking();
      auto ids = store->list_interrupted_session_ids("user-1");
      return ids ? *ids : std::vector<std::string>{"(the store failed)"};
    };
    ASSERT_EQ(interrupted(), std::vector<std::string>{"s-live"});
    const auto done = run();
    EXPECT_EQ(done["reason"], "no_files");
    EXPECT_EQ(interrupted(), std::vector<std::string>{"s-live"});
    auto store = state->storage.lock_blocking();
    auto row = store->get_record(live);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, kind == TransferTransport::Usb ? "session_created" : "completed");
  }
}

// A chunked session on a USB volume is the volume's own: it is not sent into the session of the
// connected recorder's interrupted live recording of the same name, whose row stays, and a
// session the volume lacks settles no pending delete.
TEST_F(RunTest, AUsbVolumesSessionsAreNotTakenForTheConnectedRecordersRows) {
  use(TransferTransport::Usb);
  device_manager->serial = "Quorvelle-0001";
  transfer->set_dirs(std::vector<std::string>{std::string(kDate)});
  transfer->set_sessions(std::string(kDate), std::vector<std::string>{std::string(kSess)});
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  const storage::SyncTrackingKey live{"user-1", "Quorvelle-0001", "sess_20250131_142500.mp3"};
  set_row(live, storage::SyncStatus::session_created, "live_recording", "s-live", "r-live");
  const auto gone = session_key(kDate, "20250131_090000");
  set_row(gone, storage::SyncStatus::device_delete_failed, "bulk_sync", "srv-x");
  {
    auto store = state->storage.lock_blocking();
    ASSERT_TRUE(store->update_status(gone, storage::SyncStatus::device_delete_failed,
                                     std::string(kDeleteSessionPending)));
  }
  const auto done = run();
  EXPECT_EQ(done["downloaded"], 1);
  auto queued = engine.take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].existing_session_id, std::nullopt);
  auto store = state->storage.lock_blocking();
  auto live_row = store->get_record(live);
  ASSERT_TRUE(live_row && *live_row);
  EXPECT_EQ((*live_row)->status, "session_created");
  auto pending = store->get_record(gone);
  EXPECT_TRUE(pending && *pending) << "a USB volume's listing settles no pending delete";
}

// An empty listing is no proof that the audio reached the cloud (a volume read before it is
// filled, a listing cut short): when the file shows again, the recording is recovered into its
// session, as it is without the empty listing before.
TEST_F(RunTest, ALiveRecordingSettledOnAnEmptyListingIsRecoveredWhenItsFileShows) {
  const std::string name = "20261219_181429.mp3";
  use(TransferTransport::Ble);
  device_manager->serial = "QV-1";
  set_row(live_key(name), storage::SyncStatus::session_created, "live_recording", "s-live",
          "r-live");
  transfer->set_dirs(std::vector<std::string>{});
  EXPECT_EQ(run()["reason"], "no_files");
  ASSERT_EQ(status_of(live_key(name)), "completed");

  files_on_recorder({{name, {succeeding_run_download()}}});
  const auto done = run();
  EXPECT_EQ(done["downloaded"], 1) << done;
  EXPECT_TRUE(events.named(kFileSkippedEvent).empty());
  EXPECT_EQ(events.named(kLiveRecordingRecoveredEvent).size(), 1u);
  EXPECT_EQ(deletes(), std::vector<std::string>{"delete RECORD/" + name});
  auto tasks = engine.take();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].existing_session_id, "s-live") << "recovered into its session";
  EXPECT_TRUE(tasks[0].is_recovery);
  rt.block_on(tasks[0].on_complete(engine::TaskOutcome::succeeded(tasks[0].task_id, "s-live")));
  EXPECT_EQ(status_of(live_key(name)), "(none)");
}

// A recorder that keeps refusing the delete of an uploaded recording: the program fetches the
// file to compare it once, not at every bulk run, until a listing lacks it or the recorder
// disconnects.
TEST_F(RunTest, ARefusedDeleteIsComparedOnceOverBulkRuns) {
  app::test::HeadlessApp app;
  use(TransferTransport::Wifi);
  ctx.compared = program_compared_copies(app.handle());
  const std::string name = "a.mp3";
  files_on_recorder({{name, {succeeding_run_download()}}});
  transfer->set_delete_result(std::string(kDir), name,
                              std::unexpected(TransferError::delete_failed("busy")));
  insert_row(key(name), storage::SyncStatus::device_delete_failed, "bulk_sync", "sess-1");
  {
    const auto probe = dir.path() / "digest-of-recording";
    std::ofstream(probe, std::ios::binary)
        .write(reinterpret_cast<const char*>(encrypted_recording().data()),
               static_cast<std::streamsize>(encrypted_recording().size()));
    auto store = state->storage.lock_blocking();
    ASSERT_TRUE(store->connection_for_test()
                    .execute("UPDATE sync_tracking SET file_size_bytes = ?1, file_sha256 = ?2",
                             static_cast<std::int64_t>(encrypted_recording().size()),
                             *file_sha256(probe))
                    .has_value());
  }
  const auto fetches = [&] { return calls_containing("download RECORD/" + name); };
  const auto runs_fetching = [&](int runs) {
    const auto before = fetches();
    for (int i = 0; i < runs; ++i) EXPECT_EQ(run()["skipped"], 1);
    return fetches() - before;
  };
  EXPECT_EQ(runs_fetching(3), 1u) << "compared in the first run only";
  EXPECT_EQ(deletes().size(), 3u) << "each run still asks for the delete";

  // A disconnect: the next run compares again.
  ASSERT_TRUE(app.handle().emit("quorvelle:state_changed",
                                nlohmann::json::parse(R"({"type":"disconnected"})")));
  app.settle();
  EXPECT_EQ(runs_fetching(2), 1u);

  // A listing without the file (one that the reconciliation cannot trust either, so the row
  // stays): whatever then shows under the name is compared again.
  transfer->set_dirs(std::vector<std::string>{std::string(kDir), "M&M"});
  transfer->set_files(std::string(kDir), std::vector<DeviceFileEntry>{});
  EXPECT_EQ(run()["skipped"], 0);
  files_on_recorder({{name, {succeeding_run_download()}}});
  transfer->set_delete_result(std::string(kDir), name,
                              std::unexpected(TransferError::delete_failed("busy")));
  EXPECT_EQ(runs_fetching(2), 1u);
  EXPECT_EQ(status_of(key(name)), "device_delete_failed");
  EXPECT_TRUE(engine.take().empty()) << "never sent again";
}

TEST_F(RunTest, TwoFailuresInPassOneThenSuccessRetriesOnce) {
  use(TransferTransport::Wifi);
  files_on_recorder({{"a.mp3", {succeeding_run_download()}},
                     {"b.mp3",
                      {failing_run_download(), failing_run_download(), failing_run_download(),
                       succeeding_run_download()}},
                     {"c.mp3",
                      {failing_run_download(), failing_run_download(), failing_run_download(),
                       succeeding_run_download()}}});
  const auto done = run();
  const auto retries = events.named(kAutoRetryScheduledEvent);
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(retries[0])["failedCount"], 2);
  EXPECT_EQ(done["reason"], "complete");
  EXPECT_EQ(done["totalDiscovered"], 3) << "from the first pass only";
  EXPECT_EQ(done["downloaded"], 3) << "one in pass 1, two in pass 2";
  EXPECT_EQ(done["failed"], 0) << "the last pass's failures";
  EXPECT_EQ(engine.take().size(), 3u);
}

TEST_F(RunTest, NothingToFetchBecauseEverythingIsTrackedStillEndsComplete) {
  use(TransferTransport::Wifi);
  files_on_recorder(
      {{"a.mp3", {succeeding_run_download()}}, {"b.mp3", {succeeding_run_download()}}});
  for (const char* name : {"a.mp3", "b.mp3"}) {
    set_row(storage::SyncTrackingKey::for_device_file("user-1", "QV-1", kDir, name),
            storage::SyncStatus::completed);
  }
  const auto done = run();
  EXPECT_EQ(done["reason"], "complete") << done;
  EXPECT_EQ(done["totalDiscovered"], 2) << done;
  EXPECT_EQ(done["downloaded"], 0) << done;
  EXPECT_EQ(done["skipped"], 2) << done;
  EXPECT_EQ(calls_containing("download"), 0u);
  EXPECT_TRUE(events.named(kAutoRetryScheduledEvent).empty());
  EXPECT_TRUE(engine.take().empty());
}

TEST_F(RunTest, FailuresInTheRetryPassDoNotStartAThird) {
  use(TransferTransport::Wifi);
  files_on_recorder({{"b.mp3", {failing_run_download()}}, {"c.mp3", {failing_run_download()}}});
  const auto done = run();
  EXPECT_EQ(events.named(kAutoRetryScheduledEvent).size(), 1u);
  EXPECT_EQ(done["failed"], 2);
  EXPECT_EQ(calls_containing("download RECORD/b.mp3"), 6u) << "three tries in each of two passes";
}

TEST_F(RunTest, ANameThatCannotBeSyncedIsNoReasonForARetryPass) {
  use(TransferTransport::Wifi);
  files_on_recorder({{"a.mp3", {succeeding_run_download()}}, {"Meier&Sohn.mp3", {}}});
  const auto done = run();
  EXPECT_TRUE(events.named(kAutoRetryScheduledEvent).empty());
  EXPECT_EQ(events.named(kFileFailedEvent).size(), 1u) << "reported once in the run";
  EXPECT_EQ(done["downloaded"], 1);
  EXPECT_EQ(done["failed"], 1);
  EXPECT_EQ(calls_containing("download"), 1u);
}

TEST_F(RunTest, RecordingStartedBetweenPassesKeepsTheFirstPassReason) {
  use(TransferTransport::Wifi);
  files_on_recorder({{"b.mp3", {failing_run_download()}}});
  on_event = [this](std::string_view name) {
    if (name == kAutoRetryScheduledEvent)
      device_manager->recording = DeviceRecordingState::Recording;
  };
  const auto done = run();
  EXPECT_EQ(done["reason"], "complete");
  EXPECT_EQ(done["failed"], 1);
  EXPECT_EQ(calls_containing("download RECORD/b.mp3"), 3u) << "the retry pass ended early";
}

TEST_F(RunTest, StopDuringPassOneEndsWithoutARetry) {
  use(TransferTransport::Wifi);
  files_on_recorder({{"b.mp3", {failing_run_download()}}, {"c.mp3", {failing_run_download()}}});
  on_event = [this](std::string_view name) {
    if (name == kFileFailedEvent) ctx.handle->cancel_token.cancel();
  };
  const auto done = run();
  EXPECT_EQ(done["reason"], "manual_stop");
  EXPECT_TRUE(events.named(kAutoRetryScheduledEvent).empty());
}

TEST_F(RunTest, LiveRecordingOrNoTransferEndTheRunAtOnce) {
  use(TransferTransport::Wifi);
  device_manager->recording = DeviceRecordingState::Paused;
  EXPECT_EQ(run()["reason"], "live_recording_active");
  device_manager->recording = DeviceRecordingState::Idle;
  ctx.transfer_source = std::make_shared<FakeOpener>(
      std::unexpected(BulkSyncError(BulkSyncError::Kind::device_not_connected)));
  EXPECT_EQ(run()["reason"], "device_disconnected");
}

TEST_F(RunTest, UsbTakesTheChunkedRoadAndNeverRetriesIt) {
  use(TransferTransport::Usb);
  transfer->set_dirs(std::vector<std::string>{std::string(kDate)});
  transfer->set_sessions(
      std::string(kDate),
      std::vector<std::string>{std::string(kSess), "20250131_150000", "20250131_160000"});
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  transfer->set_chunks(std::string(kDate), "20250131_150000",
                       std::unexpected(TransferError::not_connected()));
  set_row(session_key(kDate, "20250131_160000"), storage::SyncStatus::upload_pending);
  const auto done = run();
  EXPECT_EQ(done["reason"], "complete");
  EXPECT_EQ(done["totalDiscovered"], 3);
  EXPECT_EQ(done["downloaded"], 1);
  EXPECT_EQ(done["skipped"], 1) << "the session handed over already";
  EXPECT_EQ(done["failed"], 1);
  EXPECT_TRUE(events.named(kAutoRetryScheduledEvent).empty());
  EXPECT_EQ(calls_containing("list_files"), 1u) << "only to name whole files left beside them";
  EXPECT_EQ(calls_containing("download RECORD/"), 0u)
      << "no whole-file road after chunked sessions";
  EXPECT_EQ(engine.take().size(), 1u);
}

TEST_F(RunTest, UsbRecorderWithoutSessionsFallsBackToWholeFilesInTheSamePass) {
  use(TransferTransport::Usb);
  files_on_recorder({{"a.mp3", {succeeding_run_download()}}});
  const auto done = run();
  EXPECT_EQ(done["downloaded"], 1);
  EXPECT_EQ(done["reason"], "complete");
  EXPECT_EQ(calls_containing("list_dirs"), 2u) << "the chunked attempt's listing, then discovery's";
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
