// What the store decides for a chunked session (skip, delete retries, resume and hybrid attach),
// what the completion leaves behind for each outcome, and the chunked discovery's fallbacks,
// filter and counting.

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "app/quorvelle/bulk_download/chunked_discovery.h"
#include "app/quorvelle/bulk_download/chunked_session_sync.h"
#include "app/quorvelle/bulk_download/chunked_test_support.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle::test {
namespace {

using boost::asio::awaitable;
using storage::SyncStatus;

class ChunkedSyncTest : public ChunkedFixture, public ::testing::Test {
 protected:
  ChunkedSessionOutcome sync(std::string sess = std::string(kSess)) {
    auto context = chunked();
    return rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, std::string(kDate), sess, 1, 1);
    });
  }
  ChunkedPathOutcome discover(std::vector<std::string> dirs,
                              std::optional<std::string> recorder_serial = std::nullopt) {
    auto context = chunked();
    context.recorder_serial = std::move(recorder_serial);
    return rt.block_on([&]() -> awaitable<ChunkedPathOutcome> {
      co_return co_await run_chunked_path(dirs, context);
    });
  }
};

TEST_F(ChunkedSyncTest, StoreDecidesWhatASessionNeeds) {
  struct Case {
    std::string name;
    std::optional<SyncStatus> own_row;
    std::optional<std::string> live_row;  // a live_recording row in device_delete_failed
    bool recorder_deletes;
    ChunkedSessionOutcome expected;
    std::string own_status_after;  // "(none)" when gone
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"handed over already", SyncStatus::upload_pending, std::nullopt, true,
       ChunkedSessionOutcome::skipped("already_tracked"), "upload_pending", false},
      {"only the delete was left", SyncStatus::device_delete_failed, std::nullopt, true,
       ChunkedSessionOutcome::skipped("delete_retry_succeeded"), "(none)", false},
      {"the recorder refuses again", SyncStatus::device_delete_failed, std::nullopt, false,
       ChunkedSessionOutcome::skipped("delete_retry_failed"), "device_delete_failed", false},
      {"a live recording of it awaits its delete (compact name)", std::nullopt,
       "20250131142500.mp3", true, ChunkedSessionOutcome::skipped("live_delete_retry_succeeded"),
       "(none)", false},
      {"the live delete is refused again", std::nullopt, "live_2025-01-31_14-25-00.mp3", false,
       ChunkedSessionOutcome::skipped("live_delete_retry_failed"), "(none)", false},
      {"nothing known: fetched", std::nullopt, std::nullopt, true,
       ChunkedSessionOutcome::processed(), "upload_pending", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedFixture f;
    f.session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
    if (!c.recorder_deletes) {
      f.transfer->set_delete_session_result(std::string(kDate), std::string(kSess),
                                            std::unexpected(TransferError::delete_failed("busy")));
    }
    if (c.own_row) f.set_row(f.session_key(), *c.own_row, "bulk_sync", "srv-0");
    if (c.live_row) {
      f.set_row(f.live_key(*c.live_row), SyncStatus::device_delete_failed, "live_recording",
                "srv-live");
    }
    auto context = f.chunked();
    const auto outcome = f.rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, std::string(kDate), std::string(kSess), 1,
                                              1);
    });
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(f.status_of(f.session_key()), c.own_status_after);
    const auto calls = f.transfer->calls();
    EXPECT_EQ(std::ranges::count(calls, "list_chunks 2025-01-31/20250131_142500"),
              c.fetched ? 1 : 0);
    const bool deleted_asked = !f.session_deletes().empty();
    EXPECT_EQ(deleted_asked, !c.fetched && c.expected.text != "already_tracked");
    if (c.expected.text == "delete_retry_failed") {
      EXPECT_EQ(f.row(f.session_key())->error_reason, "Delete failed: busy");
    }
    if (c.live_row) {
      const auto live = f.row(f.live_key(*c.live_row));
      EXPECT_EQ(live.has_value(), !c.recorder_deletes);
      if (live) {
        EXPECT_EQ(live->status, "device_delete_failed");
      }
    }
  }
}

TEST_F(ChunkedSyncTest, HandOffAttachesToTheServerSessionItAlreadyHas) {
  struct Case {
    std::string name;
    std::optional<std::tuple<std::string, std::optional<std::string>>> own;  // upload_failed row
    std::optional<std::tuple<std::string, std::string, std::optional<std::string>>> live;
    std::optional<std::string> session, recording, row_session, row_recording;
  };
  const std::vector<Case> cases = {
      {"fresh", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"resume with its recording", std::tuple{"s1", std::optional<std::string>("r1")},
       std::nullopt, "s1", "r1", "s1", "r1"},
      {"resume without a recording", std::tuple{"s1", std::optional<std::string>()}, std::nullopt,
       "s1", std::nullopt, "s1", std::nullopt},
      {"hybrid through the compact form", std::nullopt,
       std::tuple{"20250131142500.mp3", "s2", std::optional<std::string>("r2")}, "s2", "r2", "s2",
       "r2"},
      {"hybrid through the recorder's own live name", std::nullopt,
       std::tuple{"sess_20250131_142500.mp3", "s4", std::optional<std::string>("r4")}, "s4", "r4",
       "s4", "r4"},
      {"hybrid, the live row has no recording yet", std::nullopt,
       std::tuple{"20250131142500.mp3", "s3", std::optional<std::string>()}, "s3", std::nullopt,
       "s3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedFixture f;
    tavio::testing::LogCapture logs;
    f.session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
    if (c.own) {
      f.set_row(f.session_key(), SyncStatus::upload_failed, "bulk_sync", std::get<0>(*c.own),
                std::get<1>(*c.own));
    }
    if (c.live) {
      f.set_row(f.live_key(std::get<0>(*c.live)), SyncStatus::session_created, "live_recording",
                std::get<1>(*c.live), std::get<2>(*c.live));
    }
    auto context = f.chunked();
    const auto outcome = f.rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, std::string(kDate), std::string(kSess), 1,
                                              1);
    });
    EXPECT_EQ(outcome, ChunkedSessionOutcome::processed());
    auto queued = f.engine.take();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].existing_session_id, c.session);
    EXPECT_EQ(queued[0].existing_recording_id, c.recording);
    const auto r = f.row(f.session_key());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, "upload_pending");
    EXPECT_EQ(r->error_reason, std::nullopt);
    EXPECT_EQ(r->session_id, c.row_session);
    EXPECT_EQ(r->recording_id, c.row_recording);
    if (c.own) {
      EXPECT_TRUE(
          logs.contains("Resume attach: sess_id 20250131_142500 → existing server "
                        "session s1 (recording_id="));
    }
    if (c.live) {
      EXPECT_TRUE(
          logs.contains("(matched device_filename " + redacted_file_name(std::get<0>(*c.live)) +
                        ", recording_id="));
    }
  }
}

// The online session keeps a live recording under the serial the connected recorder's state
// shows; a run started under another name for the same recorder still finishes that recording in
// its server session and settles its row, and never takes a row of another recorder.
TEST_F(ChunkedSyncTest, ALiveRecordingKeptUnderTheRecordersOwnSerialIsFound) {
  struct Case {
    std::string name;
    std::string live_serial;
    std::optional<std::string> recorder_serial;  // as the device state shows it
    SyncStatus live_status;
    ChunkedSessionOutcome expected;
    std::optional<std::string> session;  // the task's server session
    bool live_row_after;                 // once the task's completion ran
  };
  const std::vector<Case> cases = {
      {"interrupted, under the recorder's serial", "Quorvelle-0001", "Quorvelle-0001",
       SyncStatus::session_created, ChunkedSessionOutcome::processed(), "s-live", false},
      {"interrupted, no device state to name the recorder", "Quorvelle-0001", std::nullopt,
       SyncStatus::session_created, ChunkedSessionOutcome::processed(), std::nullopt, true},
      {"interrupted, another recorder's", "Quorvelle-0002", "Quorvelle-0001",
       SyncStatus::session_created, ChunkedSessionOutcome::processed(), std::nullopt, true},
      {"only its delete was left, under the recorder's serial", "Quorvelle-0001", "Quorvelle-0001",
       SyncStatus::device_delete_failed,
       ChunkedSessionOutcome::skipped("live_delete_retry_succeeded"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedFixture f;
    f.session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
    const storage::SyncTrackingKey live{"user-1", c.live_serial, "sess_20250131_142500.mp3"};
    f.set_row(live, c.live_status, "live_recording", "s-live", "r-live");
    auto context = f.chunked();
    context.recorder_serial = c.recorder_serial;
    const auto outcome = f.rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, std::string(kDate), std::string(kSess), 1,
                                              1);
    });
    EXPECT_EQ(outcome, c.expected);
    auto queued = f.engine.take();
    if (outcome == ChunkedSessionOutcome::processed()) {
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].existing_session_id, c.session);
      EXPECT_EQ(queued[0].existing_recording_id,
                c.session ? std::optional<std::string>("r-live") : std::nullopt);
      f.rt.block_on(queued[0].on_complete(engine::TaskOutcome::succeeded("t", "s-live")));
      EXPECT_FALSE(f.row(f.session_key()).has_value());
    } else {
      EXPECT_TRUE(queued.empty());
    }
    EXPECT_EQ(f.row(live).has_value(), c.live_row_after);
  }
}

TEST_F(ChunkedSyncTest, TheEnginesProgressIsKeptOnTheRowAndTheNextRunSendsOnlyTheRest) {
  session_on_recorder(std::string(kDate), std::string(kSess),
                      {{"000001.mp3.enc", 0}, {"000002.mp3.enc", 1}, {"000003.mp3.enc", 2}});
  ASSERT_EQ(sync(), ChunkedSessionOutcome::processed());
  auto first = engine.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].answered_chunks, std::set<std::uint64_t>{});
  // What the engine reports as the server takes the session; then the process ends.
  const auto& progress = first[0].chunked_progress;
  rt.block_on([&]() -> awaitable<void> {
    co_await progress.session_created("srv-1");
    co_await progress.recording_started("rec-1");
    co_await progress.chunk_answered(1);
    co_await progress.chunk_answered(2);
  });
  auto kept = row(session_key());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->session_id, "srv-1");
  EXPECT_EQ(kept->recording_id, "rec-1");
  EXPECT_EQ(kept->uploaded_chunks, "1,2");
  first.clear();
  {
    // The start-up sweep of the next process.
    auto store = state->storage.lock_blocking();
    ASSERT_EQ(store->sweep_orphaned_chunked_rows(), 1);
  }

  ASSERT_EQ(sync(), ChunkedSessionOutcome::processed());
  auto again = engine.take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].existing_session_id, "srv-1");
  EXPECT_EQ(again[0].existing_recording_id, "rec-1");
  EXPECT_EQ(again[0].answered_chunks, (std::set<std::uint64_t>{1, 2}));
  ASSERT_TRUE(again[0].chunks.has_value());
  EXPECT_EQ(again[0].chunks->size(), 3u) << "every chunk still counts for the duration";

  // A row whose recording is not known holds no answered chunk for the task.
  set_row(session_key(kDate, "20250131_150000"), SyncStatus::upload_failed, "bulk_sync", "srv-2");
  {
    auto store = state->storage.lock_blocking();
    ASSERT_TRUE(store->add_uploaded_chunk(session_key(kDate, "20250131_150000"), 1));
  }
  session_on_recorder(std::string(kDate), "20250131_150000", {{"000001.mp3.enc", 0}});
  ASSERT_EQ(sync("20250131_150000"), ChunkedSessionOutcome::processed());
  auto other = engine.take();
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].existing_session_id, "srv-2");
  EXPECT_EQ(other[0].answered_chunks, std::set<std::uint64_t>{});
}

TEST_F(ChunkedSyncTest, AResumedSessionStillClearsTheLiveRecordingRowOfItsServerSession) {
  struct Case {
    std::string name;
    std::string live_session;
    bool live_row_after;
  };
  const std::vector<Case> cases = {
      {"the live recording streamed into the resumed session", "s-live", false},
      {"a live recording of another server session", "s-other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedFixture f;
    f.session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
    // An earlier run attached the session to the live recording and was cut off.
    f.set_row(f.session_key(), SyncStatus::upload_failed, "bulk_sync", "s-live", "r-live");
    f.set_row(f.live_key("20250131142500.mp3"), SyncStatus::session_created, "live_recording",
              c.live_session, "r-live");
    auto context = f.chunked();
    ASSERT_EQ(f.rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, std::string(kDate), std::string(kSess), 1,
                                              1);
    }),
              ChunkedSessionOutcome::processed());
    auto queued = f.engine.take();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].existing_session_id, "s-live");
    f.rt.block_on(queued[0].on_complete(engine::TaskOutcome::succeeded("t", "s-live")));
    EXPECT_FALSE(f.row(f.session_key()).has_value());
    EXPECT_EQ(f.row(f.live_key("20250131142500.mp3")).has_value(), c.live_row_after);
    EXPECT_EQ(f.events.named(kInterruptedSessionClearedEvent).size(), c.live_row_after ? 0u : 1u);
  }
}

TEST_F(ChunkedSyncTest, RefusedSubmissionLeavesTheSessionForLater) {
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  engine.close();
  const auto outcome = sync();
  EXPECT_EQ(outcome, ChunkedSessionOutcome::failed("engine: Engine channel closed"));
  const auto r = row(session_key());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, "upload_failed");
  EXPECT_EQ(r->error_reason, "engine: Engine channel closed");
  EXPECT_FALSE(std::filesystem::exists(chunks_dir()));
  EXPECT_EQ(events.named(kFileDownloadedEvent).size(), 1u) << "announced before the submission";
  EXPECT_TRUE(session_deletes().empty());
}

TEST_F(ChunkedSyncTest, CompletionSettlesRowRecorderFolderAndLiveRow) {
  struct Case {
    std::string name;
    bool uploaded;
    std::optional<std::string> failed_session;
    bool recorder_deletes;
    bool attached;             // hybrid attach to the live row sess_live.mp3
    bool live_row_present;     // that row is still there when the completion runs
    std::string status_after;  // of the session's row; "(none)" when gone
    std::optional<std::string> reason_after;
    std::optional<std::string> session_after;
    bool live_row_after;
    bool event;
  };
  const std::vector<Case> cases = {
      {"uploaded and deleted", true, std::nullopt, true, false, false, "(none)", std::nullopt,
       std::nullopt, false, false},
      {"uploaded, deleted, attached live row present", true, std::nullopt, true, true, true,
       "(none)", std::nullopt, std::nullopt, false, true},
      {"uploaded, deleted, attached live row already gone", true, std::nullopt, true, true, false,
       "(none)", std::nullopt, std::nullopt, false, true},
      {"uploaded, the recorder refuses D_SESS", true, std::nullopt, false, true, true,
       "device_delete_failed", "Delete failed: busy", "srv-9", false, true},
      {"upload failed with its session", false, "srv-7", true, true, true, "upload_failed", "boom",
       "srv-7", true, false},
      {"upload failed before a session", false, std::nullopt, true, false, false, "upload_failed",
       "boom", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedFixture f;
    f.transfer->set_delete_session_result(
        std::string(kDate), std::string(kSess),
        c.recorder_deletes ? tavio::testing::FakeTransfer::Answer<void>{}
                           : std::unexpected(TransferError::delete_failed("busy")));
    f.set_row(f.session_key(), SyncStatus::upload_pending);
    const bool attached = c.attached;
    if (c.live_row_present) {
      f.set_row(f.live_key("sess_live.mp3"), SyncStatus::session_created, "live_recording", "s");
    }
    std::filesystem::create_directories(f.chunks_dir());
    ChunkedCompletionContext completion{
        f.events.sink(),    f.state,
        f.session_key(),    attached ? std::optional(f.live_key("sess_live.mp3")) : std::nullopt,
        f.chunks_dir(),     ChunkSource::transfer(f.link),
        std::string(kDate), std::string(kSess)};
    auto outcome = c.uploaded ? engine::TaskOutcome::succeeded("t", "srv-9")
                              : engine::TaskOutcome::failed("t", "boom", c.failed_session);
    auto callback = make_chunked_completion_callback(std::move(completion));
    f.rt.block_on([&]() -> awaitable<void> { co_await callback(std::move(outcome)); });
    EXPECT_EQ(f.status_of(f.session_key()), c.status_after);
    if (auto r = f.row(f.session_key())) {
      EXPECT_EQ(r->error_reason, c.reason_after);
      EXPECT_EQ(r->session_id, c.session_after);
    }
    EXPECT_EQ(f.row(f.live_key("sess_live.mp3")).has_value(), c.live_row_after);
    EXPECT_EQ(f.events.named(kInterruptedSessionClearedEvent).size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(f.events.named(kInterruptedSessionClearedEvent)[0], "{}");
    }
    EXPECT_EQ(f.session_deletes().size(), c.uploaded ? 1u : 0u) << "no D_SESS without an upload";
    EXPECT_FALSE(std::filesystem::exists(f.chunks_dir()));
  }
}

// A program that ends between the upload and the recorder's answer to D_SESS: the row already
// says uploaded, so the next run only deletes the session and never uploads it again; the live
// recording it completed is no longer shown as interrupted.
TEST_F(ChunkedSyncTest, EndBetweenUploadAndDeleteLeadsToADeleteRetryOnly) {
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  set_row(live_key("20250131142500.mp3"), SyncStatus::session_created, "live_recording", "s-live");
  ASSERT_EQ(sync(), ChunkedSessionOutcome::processed());
  auto queued = engine.take();
  ASSERT_EQ(queued.size(), 1u);
  link->hold_delete = true;
  rt.block_on([&]() -> awaitable<void> {
    auto completion = runtime::Runtime::current()->spawn(
        queued[0].on_complete(engine::TaskOutcome::succeeded("t", "srv-1")));
    co_await runtime::sleep(10s);
    completion.abort();  // the process ends while D_SESS is under way
  });
  const auto held = row(session_key());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, "device_delete_failed");
  EXPECT_EQ(held->error_reason, std::string(kDeleteSessionPending));
  EXPECT_EQ(held->session_id, "srv-1");
  EXPECT_FALSE(row(live_key("20250131142500.mp3")).has_value());

  link->hold_delete = false;
  const int reads = link->reads;
  EXPECT_EQ(sync(), ChunkedSessionOutcome::skipped("delete_retry_succeeded"));
  EXPECT_EQ(link->reads, reads) << "nothing fetched again";
  EXPECT_TRUE(engine.take().empty()) << "nothing uploaded again";
  EXPECT_FALSE(row(session_key()).has_value());
}

TEST_F(ChunkedSyncTest, APendingDeleteOfASessionNoLongerListedIsClearedForThatDayAndRecorderOnly) {
  // The recorder carried out D_SESS for 20250131_090000 but the answer was lost: the day's
  // listing no longer holds it.
  transfer->set_sessions(std::string(kDate), std::vector<std::string>{std::string(kSess)});
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  const storage::SyncTrackingKey other_recorder = storage::SyncTrackingKey::for_device_file(
      "user-1", "QV-2", kDate, "sess_20250131_090000.mp3");
  struct Row {
    std::string name;
    storage::SyncTrackingKey key;
    SyncStatus status;
    std::string source;
    std::string reason;
    bool cleared;
  };
  const std::vector<Row> rows = {
      {"uploaded, D_SESS answer lost", session_key(kDate, "20250131_090000"),
       SyncStatus::device_delete_failed, "bulk_sync", std::string(kDeleteSessionPending), true},
      {"a day that was not listed", session_key("2025-01-30", "20250130_090000"),
       SyncStatus::device_delete_failed, "bulk_sync", std::string(kDeleteSessionPending), false},
      {"the recorder refused D_SESS", session_key(kDate, "20250131_100000"),
       SyncStatus::device_delete_failed, "bulk_sync", "Delete failed: busy", false},
      {"another recorder", other_recorder, SyncStatus::device_delete_failed, "bulk_sync",
       std::string(kDeleteSessionPending), false},
      {"a live recording's row", live_key("20250131_110000.mp3"), SyncStatus::device_delete_failed,
       "live_recording", std::string(kDeleteSessionPending), false},
      {"not uploaded yet", session_key(kDate, "20250131_120000"), SyncStatus::upload_failed,
       "bulk_sync", std::string(kDeleteSessionPending), false},
  };
  for (const auto& r : rows) {
    set_row(r.key, r.status, r.source, "srv-x");
    auto store = state->storage.lock_blocking();
    ASSERT_TRUE(store->update_status(r.key, r.status, r.reason));
  }
  tavio::testing::LogCapture logs;
  const auto outcome = discover({std::string(kDate)});
  EXPECT_EQ(outcome.downloaded, 1u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(row(r.key).has_value(), !r.cleared);
  }
  EXPECT_TRUE(logs.contains(
      "[bulk_download/chunked] Cleared tracking row for <redacted>.mp3"));
  EXPECT_TRUE(session_deletes().empty()) << "no D_SESS for a session the recorder lacks";
}

TEST_F(ChunkedSyncTest, DiscoveryFallsBackFiltersAndCounts) {
  tavio::testing::LogCapture logs;
  // No day folder at all on USB: the whole-file road.
  auto outcome = discover({"RECORD", "System"});
  EXPECT_TRUE(outcome.legacy_fallthrough);
  EXPECT_TRUE(logs.contains(
      "[bulk_download/chunked] No chunked sessions found across 2 date directories — falling "
      "back to legacy path"));
  // A transfer that cannot list sessions: one warning per day, then the whole-file road.
  outcome = discover({"2025-01-30", "2025-01-31"});
  EXPECT_TRUE(outcome.legacy_fallthrough);
  EXPECT_TRUE(
      logs.contains("[bulk_download/chunked] list_sessions(2025-01-30) failed: "
                    "CHUNKED_UNSUPPORTED"));
  EXPECT_TRUE(
      logs.contains("[bulk_download/chunked] list_sessions(2025-01-31) failed: "
                    "CHUNKED_UNSUPPORTED"));
  // Nothing listed at all: no fallback, nothing found.
  outcome = discover({});
  EXPECT_FALSE(outcome.legacy_fallthrough);
  EXPECT_EQ(outcome.reason, "no_files");

  // The same id on two days is two sessions; a stopping live recording's session is left out
  // ("_" and "." are boundaries, a digit is not), also one kept under the recorder's own serial,
  // but not one of another recorder.
  transfer->set_sessions("2025-01-30", std::vector<std::string>{std::string(kSess)});
  transfer->set_sessions(
      std::string(kDate),
      std::vector<std::string>{std::string(kSess), "20250131_150000", "20250131_160000",
                               "20250131_170000", "20250131_180000"});
  session_on_recorder("2025-01-30", std::string(kSess), {{"000001.mp3.enc", 0}});
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  for (auto sess : {"20250131_150000", "20250131_170000", "20250131_180000"}) {
    session_on_recorder(std::string(kDate), sess, {{"000001.mp3.enc", 0}});
  }
  transfer->set_chunks(std::string(kDate), "20250131_160000", std::vector<ChunkEntry>{});
  set_row(live_key("sess_20250131_150000.mp3"), SyncStatus::stopping, "live_recording", "s");
  set_row(live_key("920250131_160000.mp3"), SyncStatus::stopping, "live_recording", "s");
  set_row({"user-1", "Quorvelle-0001", "sess_20250131_170000.mp3"}, SyncStatus::stopping,
          "live_recording", "s");
  set_row({"user-1", "Quorvelle-0002", "sess_20250131_180000.mp3"}, SyncStatus::stopping,
          "live_recording", "s");
  outcome = discover({"2025-01-30", std::string(kDate)}, "Quorvelle-0001");
  EXPECT_FALSE(outcome.legacy_fallthrough);
  EXPECT_EQ(outcome.reason, std::nullopt);
  EXPECT_EQ(outcome.downloaded, 3u);
  EXPECT_EQ(outcome.skipped, 1u) << "zero chunks";
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_TRUE(logs.contains("Filtered 2 in-flight stopping live-recording session(s)"));
  EXPECT_EQ(status_of(session_key("2025-01-30", kSess)), "upload_pending");
  EXPECT_EQ(status_of(session_key(kDate, kSess)), "upload_pending");
  EXPECT_EQ(status_of(session_key(kDate, "20250131_180000")), "upload_pending");
  EXPECT_EQ(engine.take().size(), 3u);
}

TEST_F(ChunkedSyncTest, StopBetweenSessionsEndsTheChunkedPath) {
  transfer->set_sessions(
      std::string(kDate),
      std::vector<std::string>{"20250131_100000", "20250131_110000", "20250131_120000"});
  for (auto sess : {"20250131_100000", "20250131_110000", "20250131_120000"}) {
    session_on_recorder(std::string(kDate), sess, {{"000001.mp3.enc", 0}});
  }
  link->read_failures["000001.mp3.enc"] = 1;  // the first session pauses 250 ms
  auto context = chunked();
  const auto outcome = rt.block_on([&]() -> awaitable<ChunkedPathOutcome> {
    auto stopper = runtime::Runtime::current()->spawn([this]() -> awaitable<void> {
      co_await runtime::sleep(100ms);
      cancel.cancel();
    });
    std::vector<std::string> dirs{std::string(kDate)};
    co_return co_await run_chunked_path(std::move(dirs), context);
  });
  EXPECT_EQ(outcome.reason, "cancelled");
  EXPECT_EQ(outcome.skipped, 1u) << "the session under way ends at its next boundary";
  EXPECT_EQ(outcome.downloaded, 0u);
  EXPECT_FALSE(std::ranges::any_of(transfer->calls(), [](const std::string& call) {
    return call.find("20250131_110000") != std::string::npos;
  })) << "the next session is not started";
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
