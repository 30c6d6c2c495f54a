// Every store operation against a real SQLite file: what each statement changes, what it
// leaves alone, and the errors SQLite and the access layer give back.

#include "app/quorvelle/storage/sync_storage.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "app/quorvelle/storage/migration_outcome.h"
#include "app/quorvelle/storage/store_test_support.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle::storage {
namespace {

using test::scalar;
using test::scalar_text;

// Has the same user and serial as the defaults of key(), so rows made with either belong to one
// user and one recorder.
const SyncTrackingKey kKey{"user-1", "SN001", "20250131142500.mp3"};

SyncTrackingKey key(std::string file, std::string user = "user-1", std::string serial = "SN001") {
  return {std::move(user), std::move(serial), std::move(file)};
}

// Rows inserted in quick succession can get the same millisecond, so tests of ordering set the
// time themselves. A failed ASSERT returns from this helper only; the calling test is marked
// failed but goes on.
void set_created_at(DbConnection& db, const SyncTrackingKey& k, const std::string& when) {
  ASSERT_TRUE(db.execute(
      "UPDATE sync_tracking SET created_at = ?4 WHERE user_id = ?1 AND device_serial = ?2 "
      "AND device_filename = ?3",
      k.user_id, k.device_serial, k.device_filename, when));
}

// Keeps the order of the records, so comparing the result with a list also checks the sorting.
std::vector<std::string> files_of(const std::vector<SyncTrackingRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.device_filename);
  return out;
}

// Adds nothing of its own; the path, the opened store and the second connection used below come
// from StoreTest.
class SyncStorageTest : public test::StoreTest {};

TEST_F(SyncStorageTest, FirstOpenCreatesTheFolderTheSchemaAndBothIndexes) {
  // Has to exist before open runs, because the sweeps log during open.
  tavio::testing::LogCapture logs;
  auto opened = SyncStorage::open(db_path_);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->outcome, (MigrationOutcome{0, 6, 6, std::nullopt, std::nullopt}));
  EXPECT_TRUE(std::filesystem::exists(db_path_));

  auto& db = opened->storage.connection_for_test();
  EXPECT_EQ(scalar_text(db, "PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection, so it must be asked on the store's own connection. A
  // second connection would say nothing about the store.
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  // A migration that adds a column has to change this count.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('sync_tracking')"), 18);
  // cid counts from 0, so 13 is the fourteenth column.
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 13"),
            "recording_id");
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 14"),
            "uploaded_chunks");
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                   "('idx_sync_tracking_status', 'idx_sync_tracking_user_device')"),
            2);
  // Neither sweep had anything to do.
  EXPECT_FALSE(logs.contains("crashed previous boot"));
  // A failed sweep does not make open fail, so the log is where it would show.
  EXPECT_FALSE(logs.contains("failed to sweep"));
}

TEST_F(SyncStorageTest, InsertedRowsReadBackWithTheirColumnsAndSqliteTimes) {
  auto store = open_store();
  // The result is compared with 1 directly. An expected that holds an error equals no value, so
  // this checks both that the call succeeded and that one row was written.
  ASSERT_EQ(
      store.insert_bulk_sync_record(kKey, "2025-01-31", "/cache/a.mp3", SyncStatus::downloaded,
                                    4096, std::string("2025-01-31T14:25:00")),
      1);
  auto live_key = key("live.mp3");
  ASSERT_EQ(store.insert_live_recording(live_key, "sess-9"), 1);

  auto row = store.get_record(kKey);
  // The first test is that the call succeeded, the second that it found a row.
  ASSERT_TRUE(row && *row);
  const auto& r = **row;
  EXPECT_EQ(r.key(), kKey);
  EXPECT_EQ(r.device_directory, "2025-01-31");
  EXPECT_EQ(r.local_encrypted_path, "/cache/a.mp3");
  EXPECT_EQ(r.source_type, "bulk_sync");
  EXPECT_EQ(r.status, "downloaded");
  EXPECT_EQ(r.file_size_bytes, 4096);
  EXPECT_EQ(r.recording_timestamp, "2025-01-31T14:25:00");
  EXPECT_EQ(r.session_id, std::nullopt);
  EXPECT_EQ(r.recording_id, std::nullopt);
  EXPECT_EQ(r.error_reason, std::nullopt);
  // The fixed width with three digits of milliseconds matters beyond looks: the store sorts by
  // created_at as text, and the tests compare updated_at as text.
  const std::regex utc_millis(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(r.created_at, utc_millis)) << r.created_at;
  EXPECT_TRUE(std::regex_match(r.updated_at, utc_millis)) << r.updated_at;

  auto live = store.get_record(live_key);
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->source_type, "live_recording");
  EXPECT_EQ((*live)->status, "session_created");
  EXPECT_EQ((*live)->session_id, "sess-9");
  // A live row starts with NULL here, not with an empty text.
  EXPECT_EQ((*live)->local_encrypted_path, std::nullopt);

  // A key without a row is a successful call that returns nothing, not an error.
  auto missing = store.get_record(key("nothing.mp3"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(SyncStorageTest, ASecondInsertOfAKeyFailsWithAConstraintErrorAndKeepsTheFirstRow) {
  auto store = open_store();
  ASSERT_TRUE(store.insert_bulk_sync_record(kKey, "d", "/cache/a", SyncStatus::downloaded, 1,
                                            std::nullopt));
  auto before = store.get_record(kKey);
  // Uses the other insert on purpose: the key is unique across bulk and live rows, not within one
  // source type.
  auto again = store.insert_live_recording(kKey, "s");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DbError::Kind::sqlite);
  EXPECT_EQ(migration_error_code(again.error()), "SQLITE_CONSTRAINTVIOLATION");
  EXPECT_NE(again.error().message().find("UNIQUE constraint failed"), std::string::npos)
      << again.error().message();
  // Compares the whole record, updated_at included, so even a refused insert that only touched the
  // time would be noticed.
  EXPECT_EQ(store.get_record(kKey), before);
}

// A digest is written only into a row that has none: what a download took is never replaced.
TEST_F(SyncStorageTest, AMissingDigestIsFilledInOnceAndNeverReplaced) {
  auto store = open_store();
  ASSERT_TRUE(store.insert_bulk_sync_record(kKey, "d", "/cache/a", SyncStatus::downloaded, 1,
                                            std::nullopt));
  // EXPECT_EQ with true looks at the bool inside the result. EXPECT_TRUE on the result alone would
  // only ask whether the call gave no error, and would also pass for a call that changed nothing.
  EXPECT_EQ(store.set_missing_file_sha256(kKey, "aa"), true);
  EXPECT_EQ(store.set_missing_file_sha256(kKey, "bb"), false);
  EXPECT_EQ(store.get_record(kKey).value()->file_sha256, "aa");
  // A missing row gives the same false as a row that already has a digest.
  EXPECT_EQ(store.set_missing_file_sha256(SyncTrackingKey{"u", "s", "missing"}, "cc"), false);
}

TEST_F(SyncStorageTest, UpdatesChangeTheirColumnAndUpdatedAtAndReportMissingRowsAsUnchanged) {
  auto store = open_store();
  ASSERT_TRUE(store.insert_bulk_sync_record(kKey, "d", "/cache/a", SyncStatus::downloaded, 1,
                                            std::nullopt));
  // Takes a copy of the record, so later updates of the row do not change what the comparisons
  // below start from.
  auto first = **store.get_record(kKey);
  // updated_at has a resolution of one millisecond and must be strictly greater afterwards.
  // Without the pause both writes could fall into the same millisecond.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(store.update_status(kKey, SyncStatus::device_delete_failed,
                                std::string("Delete failed: busy")),
            true);
  auto failed = **store.get_record(kKey);
  EXPECT_EQ(failed.status, "device_delete_failed");
  EXPECT_EQ(failed.error_reason, "Delete failed: busy");
  EXPECT_EQ(failed.created_at, first.created_at);
  EXPECT_GT(failed.updated_at, first.updated_at);

  // No reason clears the old one.
  EXPECT_EQ(store.update_status(kKey, SyncStatus::downloaded, std::nullopt), true);
  EXPECT_EQ((*store.get_record(kKey))->error_reason, std::nullopt);

  EXPECT_EQ(store.update_session_id(kKey, "sess-1"), true);
  EXPECT_EQ(store.update_recording_id(kKey, "rec-1"), true);
  // Read after both updates, which shows that writing the recording id left the session id in
  // place.
  auto ids = **store.get_record(kKey);
  EXPECT_EQ(ids.session_id, "sess-1");
  EXPECT_EQ(ids.recording_id, "rec-1");

  // None of the calls on this key may report an error: a missing row is false for each of them.
  const auto other = key("other.mp3");
  EXPECT_EQ(store.update_status(other, SyncStatus::completed, std::nullopt), false);
  EXPECT_EQ(store.update_session_id(other, "s"), false);
  EXPECT_EQ(store.update_recording_id(other, "r"), false);
  EXPECT_EQ(store.mark_stopping(other), false);
  EXPECT_EQ(store.delete_record(other), false);
  EXPECT_EQ(store.delete_record(kKey), true);
  EXPECT_EQ(*store.get_record(kKey), std::nullopt);
}

// The store enforces the key, the CHECK lists and the conditions of its guarded statements.
struct Transition {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  SourceType source;
  SyncStatus from;
  enum class Op { mark_stopping, live_download } op;
  // The bool the statement should return. Where it is false, status_after repeats the status the
  // row started with.
  bool changed;
  const char* status_after;
};

// Joins the database fixture with the parameter interface, so each table entry runs as a test of
// its own.
class StatusTransitions : public test::StoreTest,
                          public ::testing::WithParamInterface<Transition> {};

TEST_P(StatusTransitions, GuardedStatementsMoveOnlyTheRowsTheyName) {
  const auto& t = GetParam();
  auto store = open_store();
  // insert_live_recording has no status argument and starts at 'session_created', so a live row
  // needs a second write to reach the wanted state. A bulk row is inserted in that state directly.
  if (t.source == SourceType::live_recording) {
    ASSERT_TRUE(store.insert_live_recording(kKey, "sess-1"));
    ASSERT_TRUE(store.update_status(kKey, t.from, std::nullopt));
  } else {
    ASSERT_TRUE(store.insert_bulk_sync_record(kKey, "d", "/cache/a", t.from, 1, std::nullopt));
  }
  auto changed = t.op == Transition::Op::mark_stopping
                     ? store.mark_stopping(kKey)
                     : store.update_live_recording_download(kKey, "2025-02-01", "/cache/live.mp3",
                                                            SyncStatus::downloaded, 777);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, t.changed);
  // Read again from the database, so the check covers what was stored as well as what the call
  // returned.
  auto row = **store.get_record(kKey);
  EXPECT_EQ(row.status, t.status_after);
  // Only a row that took the download has the new folder, path and size; for a refused one the
  // status is checked.
  if (t.op == Transition::Op::live_download && t.changed) {
    EXPECT_EQ(row.device_directory, "2025-02-01");
    EXPECT_EQ(row.local_encrypted_path, "/cache/live.mp3");
    EXPECT_EQ(row.file_size_bytes, 777);
  }
}

using Op = Transition::Op;
// The entries vary source type and status separately. A bulk row in 'session_created' has the
// right status for mark_stopping but the wrong source, while a live row in 'upload_failed' has the
// right source but the wrong status; both must stay. The 'stopping' entry shows that marking a row
// twice changes nothing the second time.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusTransitions,
    ::testing::Values(
        Transition{"live_session_created_stops", SourceType::live_recording,
                   SyncStatus::session_created, Op::mark_stopping, true, "stopping"},
        Transition{"live_upload_failed_stays", SourceType::live_recording,
                   SyncStatus::upload_failed, Op::mark_stopping, false, "upload_failed"},
        Transition{"live_stopping_stays", SourceType::live_recording, SyncStatus::stopping,
                   Op::mark_stopping, false, "stopping"},
        Transition{"bulk_session_created_stays", SourceType::bulk_sync, SyncStatus::session_created,
                   Op::mark_stopping, false, "session_created"},
        Transition{"live_row_takes_download", SourceType::live_recording,
                   SyncStatus::session_created, Op::live_download, true, "downloaded"},
        Transition{"bulk_row_refuses_download", SourceType::bulk_sync, SyncStatus::upload_failed,
                   Op::live_download, false, "upload_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the service answered a recording's audio, the row says so until it is deleted: a later
// write of a failure, a download or a delete outcome (late in its run, or in the next run) would
// make it sendable, and the recording would reach the cloud twice.
TEST_F(SyncStorageTest, ARowWhoseAudioWasAnsweredKeepsItsMarkAgainstEveryLaterWrite) {
  auto store = open_store();
  const auto live = key("sess_live.mp3");
  // The control row. It gets the same status and reason as the others but no session, so it must
  // stay writable throughout.
  const auto unmarked = key("20250131/plain.mp3");
  ASSERT_TRUE(store.insert_bulk_sync_record(kKey, "d", "/cache/a", SyncStatus::downloaded, 1,
                                            std::nullopt));
  ASSERT_TRUE(store.insert_live_recording(live, "sess-live"));
  ASSERT_TRUE(store.insert_bulk_sync_record(unmarked, "20250131", "/cache/b",
                                            SyncStatus::downloaded, 1, std::nullopt));
  const std::string mark(kUploadedRecorderCopyUnconfirmed);
  // One bulk and one live row carry the mark, because update_status has to refuse both kinds.
  for (const auto& row : {kKey, live}) {
    ASSERT_EQ(
        store.update_status_and_session(row, SyncStatus::device_delete_failed, mark, "sess-1"),
        true);
  }
  // A reason equal to the mark but no session yet is not an answer.
  ASSERT_EQ(store.update_status(unmarked, SyncStatus::device_delete_failed, mark), true);

  struct Write {
    SyncStatus status;
    std::optional<std::string> reason;
  };
  // Covers statuses that lead back to sending as well as 'completed', and also the row's own
  // status with a different reason, which would remove the mark without changing the status.
  const Write writes[] = {{SyncStatus::downloaded, std::nullopt},
                          {SyncStatus::upload_failed, std::string("Upload audio failed")},
                          {SyncStatus::download_failed, std::string("not connected")},
                          {SyncStatus::decrypt_failed, std::string("bad header")},
                          {SyncStatus::device_delete_failed, std::string("Delete failed: busy")},
                          {SyncStatus::session_created, std::nullopt},
                          {SyncStatus::completed, std::nullopt}};
  for (const auto& write : writes) {
    SCOPED_TRACE(std::string(to_text(write.status)));
    for (const auto& row : {kKey, live}) {
      EXPECT_EQ(store.update_status(row, write.status, write.reason), false);
      // Status, reason and session together form the mark. If any one of them changed, the next
      // write in the loop would get through.
      const auto kept = **store.get_record(row);
      EXPECT_EQ(kept.status, "device_delete_failed");
      EXPECT_EQ(kept.error_reason, mark);
      EXPECT_EQ(kept.session_id, "sess-1");
    }
    // The same write must succeed here. It shows that the refusals above come from the mark and
    // not from the status or the reason being written.
    EXPECT_EQ(store.update_status(unmarked, write.status, write.reason), true);
    EXPECT_EQ((*store.get_record(unmarked))->status, to_text(write.status));
    // Puts the control row back for the next round, so each write meets the same starting state.
    ASSERT_EQ(store.update_status(unmarked, SyncStatus::device_delete_failed, mark), true);
  }
  // The live row is the one that counts here: kKey is a bulk row and would be refused for its
  // source type alone, which would prove nothing about the mark.
  EXPECT_EQ(store.update_live_recording_download(live, "2025-02-01", "/cache/live.mp3",
                                                 SyncStatus::downloaded, 777),
            false);
  EXPECT_EQ((*store.get_record(live))->status, "device_delete_failed");
  // The mark itself may be written again, and the row still goes when its recording is settled.
  EXPECT_EQ(store.update_status_and_session(kKey, SyncStatus::device_delete_failed, mark, "sess-1"),
            true);
  // delete_record carries no condition on the mark, so it is the way such a row ends.
  EXPECT_EQ(store.delete_record(kKey), true);
  EXPECT_EQ(*store.get_record(kKey), std::nullopt);
}

// Whether the recorder's copy is known gone follows the row's status writes: "downloaded" says
// so, an upload that fails after it keeps it, and any other status (the recorder listed the
// file again, a new download) ends it.
TEST_F(SyncStorageTest, ARowKnowsTheRecordersCopyIsGoneUntilAStatusSaysOtherwise) {
  struct Case {
    const char* name;
    std::vector<SyncStatus> writes;
    bool gone;
  };
  // In "listed again" the flag goes 1, 1, 0, 0: the delete failure clears it, and the failure
  // after that has nothing left to keep. In "failed twice" it goes 1, 1, 1, because the second
  // failure finds the flag still set even though the status is no longer 'downloaded'.
  const std::vector<Case> cases{
      {"fresh failure", {SyncStatus::upload_failed}, false},
      {"deleted", {SyncStatus::downloaded}, true},
      {"deleted then failed", {SyncStatus::downloaded, SyncStatus::upload_failed}, true},
      {"failed twice",
       {SyncStatus::downloaded, SyncStatus::upload_failed, SyncStatus::upload_failed},
       true},
      {"listed again",
       {SyncStatus::downloaded, SyncStatus::upload_failed, SyncStatus::device_delete_failed,
        SyncStatus::upload_failed},
       false},
      {"decrypt failed", {SyncStatus::downloaded, SyncStatus::decrypt_failed}, false},
  };
  auto store = open_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name makes the key unique, so all cases share one store without meeting each
    // other's rows.
    const auto k = key(std::string(c.name) + ".mp3");
    // Inserted as 'device_delete_failed' so that no earlier 'downloaded' is in the row. Inserted
    // as 'downloaded', the "fresh failure" case would come out as gone.
    ASSERT_TRUE(store.insert_bulk_sync_record(k, "REC", "/cache/x", SyncStatus::device_delete_failed,
                                              10, std::nullopt));
    for (auto status : c.writes) ASSERT_EQ(store.update_status(k, status, "why"), true);
    auto row = store.get_record(k);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->recorder_copy_known_gone(), c.gone);
  }
}

TEST_F(SyncStorageTest, AnsweredChunksBelongToTheRecordingAndANewRecordingStartsWithNone) {
  auto store = open_store();
  const auto session = key("2025-01-31/sess_20250131_142500.mp3");
  // No cached path and 'upload_pending': the kind of row whose progress is kept as chunk numbers
  // instead of a local file.
  ASSERT_TRUE(store.insert_bulk_sync_record(session, "2025-01-31", "", SyncStatus::upload_pending,
                                            10, std::nullopt));
  ASSERT_EQ(store.start_chunk_recording(session, "rec-1"), true);
  for (std::uint64_t index : {1u, 2u, 10u})
    ASSERT_EQ(store.add_uploaded_chunk(session, index), true);
  auto row = **store.get_record(session);
  EXPECT_EQ(row.recording_id, "rec-1");
  // The text keeps the order in which the chunks were added, while the set below compares them as
  // numbers.
  EXPECT_EQ(row.uploaded_chunks, "1,2,10");
  EXPECT_EQ(uploaded_chunk_indexes(row), (std::set<std::uint64_t>{1, 2, 10}));

  // Chunks answered in another recording do not count for the new one.
  ASSERT_EQ(store.start_chunk_recording(session, "rec-2"), true);
  row = **store.get_record(session);
  EXPECT_EQ(row.recording_id, "rec-2");
  // NULL, not an empty text. The next add must then write "3" without a comma in front of it.
  EXPECT_EQ(row.uploaded_chunks, std::nullopt);
  EXPECT_EQ(uploaded_chunk_indexes(row), std::set<std::uint64_t>{});
  ASSERT_EQ(store.add_uploaded_chunk(session, 3), true);
  EXPECT_EQ((**store.get_record(session)).uploaded_chunks, "3");

  // Progress for a deleted row is dropped with false, and no new row is made.
  EXPECT_EQ(store.add_uploaded_chunk(key("gone.mp3"), 1), false);
  EXPECT_EQ(store.start_chunk_recording(key("gone.mp3"), "rec-3"), false);

  // A damaged list loses only its damaged parts.
  row.uploaded_chunks = "1,x,,18446744073709551616,4";
  EXPECT_EQ(uploaded_chunk_indexes(row), (std::set<std::uint64_t>{1, 4}));
}

TEST_F(SyncStorageTest, ValuesOutsideTheCheckListsAreRefusedBySqlite) {
  auto store = open_store();
  // The updates below have no WHERE clause, and a CHECK is evaluated only for rows that are
  // written. Without a row they would succeed on an empty table.
  ASSERT_TRUE(store.insert_live_recording(kKey, "s"));
  // The store's methods take enums and cannot express such values, so the test goes to the
  // connection directly.
  auto& db = store.connection_for_test();
  for (const char* sql : {"UPDATE sync_tracking SET status = 'bogus'",
                          "UPDATE sync_tracking SET source_type = 'usb'"}) {
    auto r = db.execute(sql);
    ASSERT_FALSE(r) << sql;
    // The extended code is the base code 19 plus 1 shifted left by 8 bits: 19 + 256 = 275. It
    // tells a failed CHECK from the UNIQUE failure of a repeated key, which shares the base code.
    EXPECT_EQ(r.error().extended_code(), 275) << r.error().message();  // SQLITE_CONSTRAINT_CHECK
  }
  EXPECT_EQ((*store.get_record(kKey))->status, "session_created");
}

TEST_F(SyncStorageTest, ReopeningAfterACrashPutsInFlightRowsWhereTheyCanBeRecovered) {
  {
    // Lives in its own scope, so this connection is closed before the file is opened again below.
    auto store = open_store();
    ASSERT_TRUE(store.insert_live_recording(key("stopping.mp3"), "sess-stop"));
    ASSERT_TRUE(store.mark_stopping(key("stopping.mp3")));
    // This row and the next have an empty path, which is what the chunk sweep looks for.
    ASSERT_TRUE(store.insert_bulk_sync_record(key("sess_a.mp3"), "d", "",
                                              SyncStatus::upload_pending, 1, std::nullopt));
    ASSERT_TRUE(store.insert_bulk_sync_record(key("sess_b.mp3"), "d", "",
                                              SyncStatus::session_created, 1, std::nullopt));
    // Also 'downloaded', but with a cached copy to send, so the sweep must leave it.
    ASSERT_TRUE(store.insert_bulk_sync_record(key("cached.mp3"), "d", "/cache/c",
                                              SyncStatus::downloaded, 1, std::nullopt));
    // A live row without a path that reaches 'downloaded'. Status and path fit the chunk sweep,
    // and only its source type keeps it out.
    ASSERT_TRUE(store.insert_live_recording(key("live-dl.mp3"), "sess-live"));
    ASSERT_TRUE(store.update_status(key("live-dl.mp3"), SyncStatus::downloaded, std::nullopt));
  }
  // Starts after the first store is gone, so it holds only what the second open logs.
  tavio::testing::LogCapture logs;
  auto store = open_store();
  EXPECT_EQ((*store.get_record(key("stopping.mp3")))->status, "session_created");
  EXPECT_EQ(*store.list_interrupted_session_ids("user-1"), std::vector<std::string>{"sess-stop"});
  for (const char* file : {"sess_a.mp3", "sess_b.mp3"}) {
    auto row = **store.get_record(key(file));
    EXPECT_EQ(row.status, "upload_failed") << file;
    EXPECT_EQ(row.error_reason, "orphaned_chunked_transfer") << file;
  }
  EXPECT_EQ((*store.get_record(key("cached.mp3")))->status, "downloaded");
  EXPECT_EQ((*store.get_record(key("live-dl.mp3")))->status, "downloaded");

  auto records = logs.records();
  auto count_of = [&](std::string_view message) -> std::string {
    for (const auto& r : records)
      if (r.message == message && !r.fields.empty() && r.fields[0].key == "count")
        return r.fields[0].value;
    return "<none>";
  };
  // One row was marked as stopping; the count of 2 below stands for sess_a.mp3 and sess_b.mp3.
  EXPECT_EQ(count_of("[storage] reset orphan 'stopping' rows from crashed previous boot"), "1");
  EXPECT_EQ(count_of("[storage] reset orphan chunked in-flight rows from crashed previous boot"),
            "2");
}

TEST_F(SyncStorageTest, ListsKeepToTheirUserAndOrder) {
  auto store = open_store();
  auto& db = store.connection_for_test();
  // Inserted before old.mp3 but dated later below, so a list in insertion order would fail the
  // check.
  ASSERT_TRUE(store.insert_bulk_sync_record(key("new.mp3"), "d", "/c", SyncStatus::upload_failed, 1,
                                            std::nullopt));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("old.mp3"), "d", "/c", SyncStatus::upload_failed, 1,
                                            std::nullopt));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("done.mp3"), "d", "/c", SyncStatus::downloaded, 1,
                                            std::nullopt));
  // Has the right status but another user, and must not appear in the list.
  ASSERT_TRUE(store.insert_bulk_sync_record(key("x.mp3", "user-2"), "d", "/c",
                                            SyncStatus::upload_failed, 1, std::nullopt));
  set_created_at(db, key("new.mp3"), "2025-02-01T00:00:00.000Z");
  set_created_at(db, key("old.mp3"), "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(files_of(*store.list_by_status("user-1", SyncStatus::upload_failed)),
            (std::vector<std::string>{"old.mp3", "new.mp3"}));

  // Interrupted: live rows in session_created with a session id, each id once.
  ASSERT_TRUE(store.insert_live_recording(key("l1.mp3"), "sess-A"));
  // Shares its session with l1.mp3, so the id would come twice without DISTINCT.
  ASSERT_TRUE(store.insert_live_recording(key("l2.mp3"), "sess-A"));
  ASSERT_TRUE(store.insert_live_recording(key("l3.mp3"), "sess-B"));
  ASSERT_TRUE(store.insert_live_recording(key("l4.mp3"), "sess-C"));
  ASSERT_TRUE(store.update_status(key("l4.mp3"), SyncStatus::upload_failed, std::nullopt));
  ASSERT_TRUE(store.insert_live_recording(key("l5.mp3"), "sess-D"));
  // Written in SQL because the store has no call that clears a session. Reading this row would
  // fail the whole list if the query did not filter out NULL.
  ASSERT_TRUE(
      db.execute("UPDATE sync_tracking SET session_id = NULL WHERE device_filename = 'l5.mp3'"));
  ASSERT_TRUE(store.insert_live_recording(key("l6.mp3", "user-2"), "sess-E"));
  // Taken for offloaded elsewhere only because a listing lacked it: still interrupted. A bulk
  // row of that reason, or a live row completed otherwise, is not.
  ASSERT_TRUE(store.insert_live_recording(key("l8.mp3"), "sess-G"));
  ASSERT_TRUE(store.update_status(key("l8.mp3"), SyncStatus::completed,
                                  std::string(kOrphanReconciledReason)));
  ASSERT_TRUE(store.insert_live_recording(key("l9.mp3"), "sess-H"));
  ASSERT_TRUE(store.update_status(key("l9.mp3"), SyncStatus::completed, std::nullopt));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("b1.mp3"), "d", "/c", SyncStatus::completed, 1,
                                            std::nullopt));
  // A completed bulk row with the reconciliation reason and a session: only its source type keeps
  // sess-I out of the list.
  ASSERT_TRUE(
      db.execute("UPDATE sync_tracking SET session_id = 'sess-I', error_reason = ?1 "
                 "WHERE device_filename = 'b1.mp3'",
                 kOrphanReconciledReason));
  auto interrupted = *store.list_interrupted_session_ids("user-1");
  // The query promises no order, so the ids are sorted before they are compared.
  std::sort(interrupted.begin(), interrupted.end());
  // sess-A and sess-B are still in 'session_created', and sess-G is completed with the
  // reconciliation reason. sess-C failed its upload, sess-E belongs to another user, and sess-H
  // was completed without that reason.
  EXPECT_EQ(interrupted, (std::vector<std::string>{"sess-A", "sess-B", "sess-G"}));

  // Done only after the interrupted list was checked, since a row in 'stopping' is no longer in
  // 'session_created' and sess-B would drop out of it.
  ASSERT_TRUE(store.mark_stopping(key("l3.mp3")));
  ASSERT_TRUE(store.insert_live_recording(key("l7.mp3", "user-1", "SN002"), "sess-F"));
  // Stopping as well, but on another recorder, so the list for SN001 must leave it out.
  ASSERT_TRUE(store.mark_stopping(key("l7.mp3", "user-1", "SN002")));
  EXPECT_EQ(*store.list_stopping_live_recording_filenames("user-1", "SN001"),
            std::vector<std::string>{"l3.mp3"});
}

TEST_F(SyncStorageTest, InFlightRowsOfEveryUserAndRecorderAreDeletedAndNothingElse) {
  auto store = open_store();
  ASSERT_TRUE(
      store.insert_bulk_sync_record(key("a"), "d", "/c", SyncStatus::downloading, 1, std::nullopt));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("b", "user-2"), "d", "/c",
                                            SyncStatus::download_failed, 1, std::nullopt));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("c", "user-1", "SN9"), "d", "/c",
                                            SyncStatus::download_failed, 1, std::nullopt));
  // This row and the next have failed too, but after their download, so they are the two that must
  // remain.
  ASSERT_TRUE(store.insert_bulk_sync_record(key("d"), "d", "/c", SyncStatus::decrypt_failed, 1,
                                            std::nullopt));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("e"), "d", "/c", SyncStatus::upload_failed, 1,
                                            std::nullopt));
  // The three deleted rows belong to three different pairs of user and recorder.
  EXPECT_EQ(store.delete_in_flight_records(), 3);
  EXPECT_EQ(scalar(store.connection_for_test(), "SELECT COUNT(*) FROM sync_tracking"), 2);
}

TEST_F(SyncStorageTest, SessionLookupMatchesTheIdentifierLiterallyAndNewestFirst) {
  auto store = open_store();
  auto& db = store.connection_for_test();
  // Upper-case "REC", against lower-case "rec" in the next row, so the case checks below can tell
  // the two apart.
  ASSERT_TRUE(store.insert_live_recording(key("REC_20250131_142500.mp3"), "sess-old"));
  ASSERT_TRUE(store.insert_bulk_sync_record(key("rec_20250131_142500_b.mp3"), "d", "/c",
                                            SyncStatus::upload_failed, 1, std::nullopt));
  ASSERT_TRUE(store.update_session_id(key("rec_20250131_142500_b.mp3"), "sess-new"));
  // Both dates are set by hand. The rows inserted after them keep the current time and are newer,
  // so any of those that matched by mistake would win.
  set_created_at(db, key("REC_20250131_142500.mp3"), "2025-01-01T00:00:00.000Z");
  set_created_at(db, key("rec_20250131_142500_b.mp3"), "2025-01-02T00:00:00.000Z");
  // Would match through LIKE's "_" wildcard, and is newest of all.
  ASSERT_TRUE(store.insert_live_recording(key("20250131X142500.mp3"), "sess-wildcard"));
  // Statuses and rows the lookup must pass over.
  ASSERT_TRUE(store.insert_bulk_sync_record(key("20250131_142500_p.mp3"), "d", "",
                                            SyncStatus::upload_pending, 1, std::nullopt));
  // Has a matching name and a session, but its status is not one the lookup accepts.
  ASSERT_TRUE(store.update_session_id(key("20250131_142500_p.mp3"), "sess-pending"));
  // The reverse: an accepted status and a matching name, but no session.
  ASSERT_TRUE(store.insert_bulk_sync_record(key("20250131_142500_n.mp3"), "d", "/c",
                                            SyncStatus::downloaded, 1, std::nullopt));
  ASSERT_TRUE(store.insert_live_recording(key("20250131_142500_o.mp3", "user-1", "SN777"),
                                          "sess-other-device"));

  auto found =
      store.find_live_recording_session_by_sess_id_substring("user-1", "SN001", "20250131_142500");
  ASSERT_TRUE(found && *found);
  // Both January rows contain the identifier; the one dated January 2 is the newer.
  EXPECT_EQ((*found)->session_id, "sess-new");
  // Case counts: a name that differs only in case is another recording's, however new.
  auto upper =
      store.find_live_recording_session_by_sess_id_substring("user-1", "SN001", "REC_20250131");
  ASSERT_TRUE(upper && *upper);
  EXPECT_EQ((*upper)->session_id, "sess-old");
  auto other_case = store.find_live_recording_session_by_sess_id_substring("user-1", "SN001",
                                                                           "rec_20250131_142500_B");
  ASSERT_TRUE(other_case);
  EXPECT_EQ(*other_case, std::nullopt);
  // A well-formed identifier that no file name contains gives an empty result, not an error.
  auto none = store.find_live_recording_session_by_sess_id_substring("user-1", "SN001",
                                                                     "2025-01-31_14-25-00");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  // An empty text, wildcards, a space, a quote and a non-ASCII letter. All are refused before a
  // statement is prepared, so the caller gets an error it can tell from "no such session".
  for (const char* bad : {"", "%", "2025%", "a b", "x'--", "\xc3\xa9"}) {
    auto refused = store.find_live_recording_session_by_sess_id_substring("user-1", "SN001", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind(), DbError::Kind::to_sql_conversion);
  }
}

TEST_F(SyncStorageTest, AFileIsTrackedPerRecorderFolder) {
  auto store = open_store();
  auto in_a =
      SyncTrackingKey::for_device_file("user-1", "SN001", "2025-01-31", "20250131142500.mp3");
  // Folder and name are joined with a slash to form the stored name, and this is what keeps equal
  // file names in different folders apart.
  EXPECT_EQ(in_a.device_filename, "2025-01-31/20250131142500.mp3");
  ASSERT_TRUE(store.insert_bulk_sync_record(in_a, "2025-01-31", "/c/a", SyncStatus::downloaded, 1,
                                            std::nullopt));
  // The same name in another folder is another recording, tracked on its own.
  auto other = store.find_device_file("user-1", "SN001", "2025-02-01", "20250131142500.mp3");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::nullopt);
  auto in_b =
      SyncTrackingKey::for_device_file("user-1", "SN001", "2025-02-01", "20250131142500.mp3");
  // The insert would fail on the unique key if the folder were not part of it.
  ASSERT_TRUE(store.insert_bulk_sync_record(in_b, "2025-02-01", "/c/b", SyncStatus::downloaded, 1,
                                            std::nullopt));
  auto found = store.find_device_file("user-1", "SN001", "2025-01-31", "20250131142500.mp3");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->key(), in_a);

  // A row kept under the bare name counts only for its own folder, or as a live recording.
  ASSERT_TRUE(store.insert_bulk_sync_record(key("legacy.mp3"), "REC", "/c/l",
                                            SyncStatus::upload_failed, 1, std::nullopt));
  EXPECT_TRUE(store.find_device_file("user-1", "SN001", "REC", "legacy.mp3")->has_value());
  EXPECT_EQ(*store.find_device_file("user-1", "SN001", "OTHER", "legacy.mp3"), std::nullopt);
  ASSERT_TRUE(store.insert_live_recording(key("live.mp3"), "sess-1"));
  // The live row has no folder yet, so a lookup from whichever folder the file turns up in has to
  // find it.
  auto live = store.find_device_file("user-1", "SN001", "2025-03-01", "live.mp3");
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->source_type, "live_recording");
}

TEST_F(SyncStorageTest, RowsAreReadByColumnNameAndRequiredNullsOrWrongTypesFailTheCall) {
  auto store = open_store();
  auto& db = store.connection_for_test();
  ASSERT_TRUE(
      store.insert_bulk_sync_record(kKey, "d", "/c", SyncStatus::downloaded, 12, std::string("t")));
  // This call and the next fill two more columns with distinct values, so that a mix-up between
  // columns shows in the comparison below.
  ASSERT_TRUE(store.update_recording_id(kKey, "rec-1"));
  ASSERT_TRUE(store.add_uploaded_chunk(kKey, 1));
  auto expected = **store.get_record(kKey);

  // Selects the columns back to front. Reading by position would put values into the wrong fields,
  // while from_row must give the same record as the positional read in get_record.
  auto reversed = db.prepare(
      "SELECT recorder_copy_gone, recording_key_id, file_sha256, uploaded_chunks, recording_id, "
      "updated_at, "
      "created_at, recording_timestamp, "
      "file_size_bytes, "
      "error_reason, status, "
      "source_type, local_encrypted_path, session_id, device_directory, device_filename, "
      "device_serial, user_id "
      "FROM sync_tracking");
  ASSERT_TRUE(reversed && *reversed->step());
  EXPECT_EQ(SyncTrackingRecord::from_row(*reversed), expected);

  // Replaces the required user_id with NULL under the same column name, which the table itself is
  // not asked to store.
  auto null_user = db.prepare(
      "SELECT *, NULL AS user_id FROM (SELECT device_serial, device_filename, "
      "device_directory, session_id, recording_id, local_encrypted_path, source_type, status, "
      "error_reason, file_size_bytes, recording_timestamp, created_at, updated_at, "
      "uploaded_chunks FROM sync_tracking)");
  ASSERT_TRUE(null_user && *null_user->step());
  auto failed = SyncTrackingRecord::from_row(*null_user);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DbError::Kind::invalid_column_type);

  // SQLite stores a text that is not a number even in a column meant for integers, so the wrong
  // type is noticed only when the row is read.
  ASSERT_TRUE(db.execute("UPDATE sync_tracking SET file_size_bytes = 'big'"));
  auto wrong_type = store.get_record(kKey);
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().kind(), DbError::Kind::invalid_column_type);
  EXPECT_EQ(migration_error_code(wrong_type.error()), "MIGRATION_SQLITEDB_INVALID_COLUMN_TYPE");
}

// Statements are kept prepared between calls: each use must end reset, or its read would stay
// open and hold back every checkpoint, and a failed use must not spoil the next one.
TEST_F(SyncStorageTest, KeptStatementsHoldNoReadBetweenCallsAndRecoverFromAFailedOne) {
  auto store = open_store();
  for (const char* name : {"a.mp3", "b.mp3"}) {
    ASSERT_TRUE(store.insert_bulk_sync_record(key(name), "d", "/c", SyncStatus::downloaded, 1,
                                              std::nullopt));
  }
  // A lookup whose statement stops at its first row, and a listing that reads two.
  ASSERT_TRUE(*store.get_record(key("a.mp3")));
  ASSERT_EQ(store.list_by_status(kKey.user_id, SyncStatus::downloaded)->size(), 2u);
  // A second connection, because the checkpoint has to be tried from outside the one that might
  // still hold a read.
  auto other = raw();
  EXPECT_EQ(scalar(other, "PRAGMA wal_checkpoint(TRUNCATE)"), 0) << "a read was left open";

  auto& db = store.connection_for_test();
  ASSERT_TRUE(
      db.execute("UPDATE sync_tracking SET file_size_bytes = 'big' WHERE device_filename "
                 "= 'a.mp3'"));
  // Fails after the step, while a column is being read, so the kept statement is on a row when the
  // call returns.
  ASSERT_FALSE(store.get_record(key("a.mp3")));
  auto b = store.get_record(key("b.mp3"));
  ASSERT_TRUE(b && *b) << "the same statement serves the next call";
  EXPECT_EQ((*b)->device_filename, "b.mp3");
  // Checks the values as well, since a statement that kept its old binding would return a.mp3
  // again.
  EXPECT_EQ((*b)->file_size_bytes, 1);
  // The failed call must not have left a read open either.
  EXPECT_EQ(scalar(other, "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
}

TEST_F(SyncStorageTest, TextsThatSqliteWouldMangleAreRefusedBeforeBinding) {
  auto store = open_store();
  // The length has to be given: built from the literal alone, the string would end at the zero
  // byte and be just "a".
  auto nul = store.insert_live_recording(key(std::string("a\0b", 3)), "s");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), DbError::Kind::nul);
  // The byte 0xFF does not occur in valid UTF-8.
  auto bad_utf8 = store.insert_live_recording(key("a\xff"), "s");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().kind(), DbError::Kind::utf8);
  // Neither text may leave a row behind, not even a shortened one.
  EXPECT_EQ(scalar(store.connection_for_test(), "SELECT COUNT(*) FROM sync_tracking"), 0);
}

TEST_F(SyncStorageTest, AKeptKeyIsNeededWhileARecordingNamingItWaitsToBeSent) {
  auto store = open_store();
  struct Row {
    const char* file;
    const char* key_id;
    SyncStatus status;
    std::optional<std::string> reason;
    std::optional<std::string> session;
  };
  // Two rows share 'device_delete_failed' but differ in reason and session: held.mp3 still has to
  // be sent, while sent.mp3 carries the full answered mark.
  const std::vector<Row> rows = {
      {"wait.mp3", "k-wait", SyncStatus::upload_failed, "HTTP 500", std::nullopt},
      {"held.mp3", "k-held", SyncStatus::device_delete_failed, "busy", std::nullopt},
      {"sent.mp3", "k-sent", SyncStatus::device_delete_failed,
       std::string(kUploadedRecorderCopyUnconfirmed), "sess-1"},
      {"done.mp3", "k-done", SyncStatus::completed, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(store.add_kept_key_id(row.key_id));
    // Each row is inserted with its key id and then moved to its final state, so the id has to
    // survive the status write.
    ASSERT_TRUE(store.insert_bulk_sync_record(key(row.file), "d", "/c", SyncStatus::downloaded, 1,
                                              std::nullopt, DownloadedCopy{"ab", row.key_id, std::nullopt}));
    // Only update_status_and_session writes a session, and without one the reason alone would not
    // count as answered.
    if (row.session) {
      ASSERT_TRUE(
          store.update_status_and_session(key(row.file), row.status, row.reason, *row.session));
    } else {
      ASSERT_TRUE(store.update_status(key(row.file), row.status, row.reason));
    }
  }
  // A listed key that no tracking row names at all.
  ASSERT_TRUE(store.add_kept_key_id("k-nobody"));
  EXPECT_FALSE(*store.add_kept_key_id("k-wait"));  // listed once

  auto unneeded = store.unneeded_kept_key_ids();
  ASSERT_TRUE(unneeded);
  // Compared as sets, because ids added in the same millisecond have no fixed order. k-wait and
  // k-held are missing because their recordings have not been sent.
  EXPECT_EQ(std::set<std::string>(unneeded->begin(), unneeded->end()),
            (std::set<std::string>{"k-sent", "k-done", "k-nobody"}));
  auto row = **store.get_record(key("wait.mp3"));
  EXPECT_EQ(row.file_sha256, "ab");
  EXPECT_EQ(row.recording_key_id, "k-wait");

  // The tracking row still names k-sent; removing the id from the list does not depend on that
  // row.
  EXPECT_TRUE(*store.remove_kept_key_id("k-sent"));
  auto listed = store.list_kept_key_ids();
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()),
            (std::set<std::string>{"k-wait", "k-held", "k-done", "k-nobody"}));
}

}  // namespace
}  // namespace tavio::app::quorvelle::storage
