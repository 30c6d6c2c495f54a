// The legacy listing and the orphan reconciliation on a real store: hidden entries, the filter
// of live recordings still being stopped, listings that fail, and which rows a complete listing
// settles (only this recorder's, by folder and name, never a chunked live session).

#include "app/quorvelle/bulk_download/discovery.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/whole_file_test_support.h"
#include "app/quorvelle/storage/sync_status.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using storage::SyncStatus;
using test::WholeFileFixture;

// block_on returns only once the coroutine has finished, so the lambda may hold the fixture by
// reference. The pass used here is the one reconcile() takes later.
std::expected<DiscoveryResult, std::string> discover(WholeFileFixture& f) {
  return f.rt.block_on([&]() -> awaitable<std::expected<DiscoveryResult, std::string>> {
    co_return co_await discover_legacy_files(f.ctx, *f.pass);
  });
}

// Runs on the same pass as discover(), so a token cancelled or a reason set on f.pass between the
// two calls is what the reconciliation sees.
void reconcile(WholeFileFixture& f, const DiscoveryResult& found) {
  f.rt.block_on([&]() -> awaitable<void> { co_await reconcile_orphans(f.ctx, *f.pass, found); });
}

// Joins folder and name as "RECORD/a.mp3" and keeps the order of the result, so comparing with a
// vector checks the listing order as well as the content.
std::vector<std::string> listed(const DiscoveryResult& result) {
  std::vector<std::string> out;
  for (auto& file : result.files) out.push_back(file.directory + "/" + file.entry.filename);
  return out;
}

// The names stay in the order given, and the 100 is the same for every entry because the tests
// compare entries by name only.
std::vector<DeviceFileEntry> entries(std::vector<std::string> names) {
  std::vector<DeviceFileEntry> out;
  for (auto& n : names) out.push_back({n, 100});
  return out;
}

// Hidden means a name that starts with a dot or is empty, for folders and files alike. Of the four
// folders two remain, and of RECORD's three entries only a.mp3 does.
TEST(DiscoveryTest, HiddenEntriesNeverReachTheLoop) {
  WholeFileFixture f;
  tavio::testing::LogCapture logs;
  f.transfer->set_dirs(std::vector<std::string>{".trash", "RECORD", "", "VOICE"});
  f.transfer->set_files("RECORD", entries({".a.mp3", "", "a.mp3"}));
  f.transfer->set_files("VOICE", entries({"a.mp3", "b.mp3"}));
  // Given a file on purpose: were the hidden folder listed after all, x.mp3 would turn up in the
  // result.
  f.transfer->set_files(".trash", entries({"x.mp3"}));
  auto result = discover(f);
  ASSERT_TRUE(result.has_value());
  // The same file name in two folders makes two separate files; nothing is merged by name.
  EXPECT_EQ(listed(*result),
            (std::vector<std::string>{"RECORD/a.mp3", "VOICE/a.mp3", "VOICE/b.mp3"}));
  EXPECT_EQ(result->directories, 2U);
  // Hidden entries left out on purpose do not count as a gap in the listing, so a reconciliation
  // may still follow.
  EXPECT_TRUE(result->fully_listed);
  EXPECT_TRUE(logs.contains("[bulk_download] Skipping hidden directory '.trash'"));
  // The log hides the file's name but keeps its folder and extension: ".a.mp3" becomes
  // "<redacted>.mp3", and the empty name, having no extension, plain "<redacted>".
  EXPECT_TRUE(logs.contains("[bulk_download] Skipping hidden file 'RECORD/<redacted>.mp3'"));
  EXPECT_TRUE(logs.contains("[bulk_download] Skipping hidden file 'RECORD/<redacted>'"));
  // raw=3 is one file of RECORD and two of VOICE: hidden files are dropped before the raw count is
  // taken, and only stopping live recordings can make it differ from the number of files.
  EXPECT_TRUE(
      logs.contains("[bulk_download] Discovered 3 files across 2 directories (raw=3, "
                    "user=user-1, device=QV-1, fully_listed=true)"));
  for (auto& call : f.transfer->calls()) EXPECT_NE(call, "list_files .trash");
  // The UI lists them too: it hears that they were left alone (nameless ones it cannot show).
  EXPECT_EQ(f.events.named("bulk_download:file_skipped"),
            (std::vector<std::string>{R"({"deviceFilename":".trash","reason":"hidden_directory"})",
                                      R"({"deviceFilename":".a.mp3","reason":"hidden_file"})"}));
}

// One unusable folder name does not end the discovery. The folder is reported as a failure that a
// retry cannot cure, the other folder is still listed, and the listing counts as incomplete.
TEST(DiscoveryTest, AFolderWhoseNameCannotBeSyncedIsReportedOnceAndNotListed) {
  WholeFileFixture f;
  f.insert_row(f.key("gone.mp3"), SyncStatus::device_delete_failed);
  f.transfer->set_dirs(std::vector<std::string>{"A&B", "B"});
  f.transfer->set_files("B", entries({"b.mp3"}));
  auto result = discover(f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(listed(*result), std::vector<std::string>{"B/b.mp3"});
  // What lies in the skipped folder is unknown, so a file missing from this listing may still be
  // on the recorder, and no row may be settled by it.
  EXPECT_FALSE(result->fully_listed) << "the recorder was not seen whole";
  for (auto& call : f.transfer->calls()) EXPECT_FALSE(call.starts_with("list_files A&")) << call;
  EXPECT_EQ(f.events.named("bulk_download:file_failed"),
            std::vector<std::string>{
                "{\"deviceFilename\":\"A&B\",\"error\":\"Transfer error: Unsafe device filename "
                "rejected: A&B \u2014 the recorder's commands use '&' to separate their fields; "
                "rename it on the recorder's USB volume to sync it\",\"retryable\":false}"});
  reconcile(f, *result);
  EXPECT_EQ(f.status_of(f.key("gone.mp3")), "device_delete_failed");
}

// The live rows here have an empty folder and a key that is a bare name, so a stopping row matches
// its name in whatever folder the file shows up. The row of QV-2 plays no part, as the run is for
// QV-1.
TEST(DiscoveryTest, StoppingLiveRecordingsAreLeftOutInEveryFolder) {
  WholeFileFixture f;
  tavio::testing::LogCapture logs;
  f.insert_row({"user-1", "QV-1", "b.mp3"}, SyncStatus::stopping, "live_recording", "s", "");
  f.insert_row({"user-1", "QV-2", "c.mp3"}, SyncStatus::stopping, "live_recording", "s", "");
  f.transfer->set_dirs(std::vector<std::string>{"A", "B"});
  f.transfer->set_files("A", entries({"b.mp3"}));
  f.transfer->set_files("B", entries({"b.mp3", "c.mp3"}));
  auto result = discover(f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(listed(*result), std::vector<std::string>{"B/c.mp3"})
      << "another recorder's stopping row filters nothing here";
  // One file in A and two in B make 3 raw. The stopping b.mp3 takes out A/b.mp3 and B/b.mp3, which
  // is the 2 in the log line, and leaves B/c.mp3.
  EXPECT_EQ(result->raw_count, 3U);
  EXPECT_TRUE(logs.contains("[bulk_download] Filtered 2 in-flight stopping live-recording"));
}

// The two failures weigh differently: without the folder list there is nothing to go through and
// the pass ends, while one folder's failed file list only costs the listing its completeness.
TEST(DiscoveryTest, ListingFailures) {
  {
    SCOPED_TRACE("folder list fails");
    WholeFileFixture f;
    tavio::testing::LogCapture logs;
    f.transfer->set_dirs(std::unexpected(TransferError::not_connected()));
    auto result = discover(f);
    ASSERT_FALSE(result.has_value());
    // The caller gets this fixed reason; the transfer error's own text goes to the log.
    EXPECT_EQ(result.error(), "discovery_failed");
    EXPECT_TRUE(logs.contains("[bulk_download] Failed to list directories: Device not connected"));
  }
  {
    SCOPED_TRACE("one file list fails");
    WholeFileFixture f;
    tavio::testing::LogCapture logs;
    // With the serial known and the link not USB, the failed file list is the one thing left that
    // holds the reconciliation back.
    f.device_manager->serial = "QV-1";
    f.ctx.transfer_kind = TransferTransport::Ble;  // the connected recorder's own listing
    f.insert_row(f.key("gone.mp3"), SyncStatus::device_delete_failed);
    f.transfer->set_dirs(std::vector<std::string>{"A", "B"});
    // A fails before B is asked for, so B/b.mp3 in the result shows that the loop goes on after a
    // failure.
    f.transfer->set_files("A", std::unexpected(TransferError::interrupted("x")));
    f.transfer->set_files("B", entries({"b.mp3"}));
    auto result = discover(f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(listed(*result), std::vector<std::string>{"B/b.mp3"});
    EXPECT_FALSE(result->fully_listed);
    reconcile(f, *result);
    EXPECT_TRUE(logs.contains(
        "[bulk_download] Skipping orphan reconciliation (fully_listed=false, cancelled=false)"));
    EXPECT_EQ(f.status_of(f.key("gone.mp3")), "device_delete_failed");
  }
}

// Each row is checked against two complete listings, one that shows RECORD/on.mp3 and one without
// any folder. The fixture is made anew for each, so no row settled in the first round reaches the
// second.
TEST(DiscoveryTest, OrphanReconciliationSettlesOnlyThisRecordersRowsThatLeftIt) {
  for (const bool empty_recorder : {false, true}) {
    SCOPED_TRACE(empty_recorder ? "recorder lists no folder" : "recorder lists RECORD/on.mp3");
    WholeFileFixture f;
    f.device_manager->serial = "QV-1";
    f.ctx.transfer_kind = TransferTransport::Ble;  // the connected recorder's own listing
    using Key = storage::SyncTrackingKey;
    // One row as stored before the run, with the status expected for each listing: after when
    // RECORD/on.mp3 is listed, after_if_empty when no folder is.
    struct Row {
      Key key;
      SyncStatus status;
      std::string source;
      std::optional<std::string> session;
      std::string folder;
      bool cached;
      std::string after;  // status; "(none)": deleted
      std::string after_if_empty;
    };
    // A failed delete whose file is gone becomes "downloaded" when there is a cached copy and no
    // session yet, and is deleted when it has a session and no copy. An absent live row is
    // completed. The live on.mp3 has no folder, so RECORD/on.mp3 keeps it by name alone. A
    // bulk_sync row in session_created stays as it is even when its file is gone.
    const std::vector<Row> rows{
        {f.key("gone.mp3"),
         SyncStatus::device_delete_failed,
         "bulk_sync",
         {},
         "RECORD",
         true,
         "downloaded",
         "downloaded"},
        {f.key("on.mp3"),
         SyncStatus::device_delete_failed,
         "bulk_sync",
         {},
         "RECORD",
         true,
         "device_delete_failed",
         "downloaded"},
        {f.key("uploaded.mp3"), SyncStatus::device_delete_failed, "bulk_sync", "s1", "RECORD",
         false, "(none)", "(none)"},
        {{"user-1", "QV-2", "RECORD/gone.mp3"},
         SyncStatus::device_delete_failed,
         "bulk_sync",
         {},
         "RECORD",
         true,
         "device_delete_failed",
         "device_delete_failed"},
        {{"user-1", "QV-1", "live.mp3"},
         SyncStatus::session_created,
         "live_recording",
         "s2",
         "",
         false,
         "completed",
         "completed"},
        {{"user-1", "QV-1", "on.mp3"},
         SyncStatus::session_created,
         "live_recording",
         "s3",
         "",
         false,
         "session_created",
         "completed"},
        {{"user-1", "QV-1", "sess_20250101_120000.mp3"},
         SyncStatus::session_created,
         "live_recording",
         "s4",
         "",
         false,
         "session_created",
         "session_created"},
        {f.key("bulk.mp3"), SyncStatus::session_created, "bulk_sync", "s5", "RECORD", false,
         "session_created", "session_created"},
        {{"user-1", "QV-2", "live.mp3"},
         SyncStatus::session_created,
         "live_recording",
         "s6",
         "",
         false,
         "session_created",
         "session_created"},
    };
    for (const auto& r : rows) {
      f.insert_row(r.key, r.status, r.source, r.session, r.folder);
      // The cache goes by the bare name: "RECORD/gone.mp3" has its slash at 6, so substr(7) gives
      // "gone.mp3". Without a slash, npos + 1 wraps to 0 and the whole name is taken.
      if (r.cached)
        f.put_in_cache(r.key.device_filename.substr(r.key.device_filename.find('/') + 1));
    }
    if (empty_recorder) {
      // An empty folder list is an answer, not a failure: the listing is complete, so this
      // recorder's files all count as gone.
      f.transfer->set_dirs(std::vector<std::string>{});
    } else {
      f.transfer->set_dirs(std::vector<std::string>{"RECORD"});
      f.transfer->set_files("RECORD", entries({"on.mp3"}));
    }
    auto result = discover(f);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->fully_listed);
    reconcile(f, *result);
    // Rows that must stay are checked too, since settling one too many could lose a recording
    // still to be synced.
    for (const auto& r : rows) {
      SCOPED_TRACE(r.key.device_serial + ":" + r.key.device_filename);
      EXPECT_EQ(f.status_of(r.key), empty_recorder ? r.after_if_empty : r.after);
    }
    // gone.mp3 is settled in both rounds. Back at "downloaded" it must not carry the reason of the
    // failed delete any longer.
    auto cleared = f.row(f.key("gone.mp3"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->error_reason, std::nullopt);
    // "completed" alone would read as uploaded. The reason kept on the row tells that it was
    // settled only because a listing did not show its file.
    auto completed = f.row({"user-1", "QV-1", "live.mp3"});
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->error_reason, "orphan_reconciled_external_offload");
  }
}

// The listing is the connected recorder's: the run's own rows are settled, and live rows by the
// serial its device state shows, whatever serial the run was started for (none while none is
// known). A USB volume settles nothing: it may be another recorder's naming its files alike.
TEST(DiscoveryTest, AListingSettlesOnlyTheRowsOfTheRecorderItIsKnownToBeOf) {
  // The run is for QV-1 in each case; what varies is the serial the device state shows and the
  // kind of link. The last three fields are the expected statuses of the two live rows and of the
  // run's own gone.mp3.
  struct Case {
    std::string label;
    std::optional<std::string> connected;
    bool usb_volume;
    std::string qv1_live_after;
    std::string qv2_live_after;
    std::string qv1_gone_after;
  };
  // With QV-2 connected, gone.mp3 of QV-1 is still settled, because the run's own rows go by the
  // run's serial, while of the live rows only QV-2's is completed. Without a serial just the live
  // rows are left alone; on USB nothing changes at all.
  const std::vector<Case> cases{
      {"QV-1 connected", "QV-1", false, "completed", "session_created", "downloaded"},
      {"QV-2 connected", "QV-2", false, "session_created", "completed", "downloaded"},
      {"no serial known", std::nullopt, false, "session_created", "session_created",
       "downloaded"},
      {"a USB volume, QV-1 connected", "QV-1", true, "session_created", "session_created",
       "device_delete_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    tavio::testing::LogCapture logs;
    f.device_manager->serial = c.connected;
    f.ctx.transfer_kind = c.usb_volume ? TransferTransport::Usb : TransferTransport::Ble;
    f.insert_row({"user-1", "QV-1", "live.mp3"}, SyncStatus::session_created, "live_recording",
                 "s1", "");
    f.insert_row({"user-1", "QV-2", "live.mp3"}, SyncStatus::session_created, "live_recording",
                 "s2", "");
    f.insert_row(f.key("gone.mp3"), SyncStatus::device_delete_failed);
    f.put_in_cache("gone.mp3");
    // No folder is listed, so the three files are missing in each case and the outcome depends
    // only on whose listing it is.
    f.transfer->set_dirs(std::vector<std::string>{});
    auto result = discover(f);
    ASSERT_TRUE(result.has_value());
    reconcile(f, *result);
    EXPECT_EQ(f.status_of({"user-1", "QV-1", "live.mp3"}), c.qv1_live_after);
    EXPECT_EQ(f.status_of({"user-1", "QV-2", "live.mp3"}), c.qv2_live_after);
    EXPECT_EQ(f.status_of(f.key("gone.mp3")), c.qv1_gone_after);
    // Comparing with the flag checks both ways: the line must appear for the USB volume and must
    // not appear for the others.
    EXPECT_EQ(logs.contains("the listing is not known to be of the recorder"), c.usb_volume);
    // Expected only for "no serial known": the other cases have a serial, and the USB case reports
    // its own reason instead.
    EXPECT_EQ(logs.contains("Skipping live-recording reconciliation"),
              !c.connected && !c.usb_volume);
  }
}

// A live recording's row is kept under the recorder's own serial. Once the service answered its
// audio and the recorder lists it no more (a program ended between the stop's delete and the
// row's removal), the next run drops it; a row of another recorder stays.
TEST(DiscoveryTest, AnAnsweredLiveRowGoesOnceTheConnectedRecorderNoLongerHoldsIt) {
  WholeFileFixture f;
  // Differs from the serial the run was started for, QV-1, so the row can only be found through
  // the device state.
  f.device_manager->serial = "Quorvelle-0001";
  f.ctx.transfer_kind = TransferTransport::Ble;
  const storage::SyncTrackingKey own{"user-1", "Quorvelle-0001", "live.mp3"};
  const storage::SyncTrackingKey other{"user-1", "Quorvelle-0002", "live.mp3"};
  // The two rows are alike except for the serial, so nothing else can explain why one goes and the
  // other stays.
  for (const auto& k : {own, other}) {
    f.insert_row(k, SyncStatus::device_delete_failed, "live_recording", "s1", "");
    auto store = f.state->storage.lock_blocking();
    // Marks the audio as uploaded with only the recorder's copy unconfirmed, and leaves no local
    // file. Such a row has nothing left to sync or keep once the recorder's file is gone, so it is
    // removed and not set back to "downloaded". The serial alone picks the row, as each has just
    // one here.
    auto marked = store->connection_for_test().execute(
        "UPDATE sync_tracking SET error_reason = ?1, local_encrypted_path = NULL WHERE "
        "device_serial = ?2",
        std::string(storage::kUploadedRecorderCopyUnconfirmed), k.device_serial);
    ASSERT_TRUE(marked.has_value()) << marked.error().message();
  }
  f.transfer->set_dirs(std::vector<std::string>{});
  auto result = discover(f);
  ASSERT_TRUE(result.has_value());
  reconcile(f, *result);
  EXPECT_EQ(f.status_of(own), "(none)");
  EXPECT_EQ(f.status_of(other), "device_delete_failed");
}

// Both rounds start from a discovery that succeeded and rows that would otherwise be settled; what
// happens to the pass afterwards must be enough to stop it.
TEST(DiscoveryTest, NoReconciliationAfterACancelOrALostRecorder) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "device disconnected");
    WholeFileFixture f;
    tavio::testing::LogCapture logs;
    f.device_manager->serial = "QV-1";
    f.ctx.transfer_kind = TransferTransport::Ble;  // the connected recorder's own listing
    f.insert_row(f.key("gone.mp3"), SyncStatus::device_delete_failed);
    f.insert_row({"user-1", "QV-1", "live.mp3"}, SyncStatus::session_created, "live_recording", "s",
                 "");
    auto result = discover(f);
    ASSERT_TRUE(result.has_value());
    if (cancelled) {
      // Cancelled only after the discovery, which would otherwise end early with the cancel reason
      // and leave no result to reconcile.
      f.pass->cancel_token.cancel();
    } else {
      f.pass->reason = "device_disconnected";
    }
    reconcile(f, *result);
    // A lost recorder is logged as fully_listed=false although the same discovery counts as
    // complete in the cancelled round: the reconciliation takes the pass's reason into account,
    // not just the result it is given.
    EXPECT_TRUE(logs.contains(cancelled ? "(fully_listed=true, cancelled=true)"
                                        : "(fully_listed=false, cancelled=false)"));
    // Both kinds of row must survive, the run's own and the live one, since each is settled by its
    // own rule.
    EXPECT_EQ(f.status_of(f.key("gone.mp3")), "device_delete_failed");
    EXPECT_EQ(f.status_of({"user-1", "QV-1", "live.mp3"}), "session_created");
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
