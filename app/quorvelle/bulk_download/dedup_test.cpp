// The de-duplication table on a real store, for every status a row can have, with its task held
// by this process or left by an ended one: the outcome, the events, what the recorder is asked,
// the row afterwards and what reaches the engine.

#include "app/quorvelle/bulk_download/dedup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"
#include "app/quorvelle/file_digest.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using storage::SyncStatus;
using test::WholeFileFixture;

const std::string kDedupName = "20250314093005.mp3";

std::string skipped(std::string reason) {
  return R"(bulk_download:file_skipped {"deviceFilename":"20250314093005.mp3","reason":")" +
         reason + R"("})";
}
const std::string kResubmitted =
    R"(bulk_download:file_resubmitted {"device_filename":"20250314093005.mp3"})";

FileOutcome settle(WholeFileFixture& f) {
  return f.rt.block_on([&]() -> awaitable<FileOutcome> {
    co_return co_await dedup_tracked_file(f.ctx, *f.pass, f.file(kDedupName), 0, 1);
  });
}

std::vector<std::string> events(const WholeFileFixture& f) {
  std::vector<std::string> out;
  for (auto& [name, payload] : f.events.all()) out.push_back(name + " " + payload);
  return out;
}

TEST(DedupTest, TheDecisionTable) {
  using Setup = std::function<std::shared_ptr<void>(WholeFileFixture&)>;
  auto row = [](SyncStatus status, bool cache, std::optional<std::string> session = {},
                std::string source = "bulk_sync") -> Setup {
    return [=](WholeFileFixture& f) -> std::shared_ptr<void> {
      f.insert_row(f.key(kDedupName), status, source, session);
      if (cache) f.put_in_cache(kDedupName);
      return nullptr;
    };
  };
  auto held = [](Setup inner) -> Setup {
    return [=](WholeFileFixture& f) -> std::shared_ptr<void> {
      inner(f);
      return storage::InFlightClaim::take(f.state->in_flight, f.key(kDedupName));
    };
  };
  auto delete_fails = [](Setup inner) -> Setup {
    return [=](WholeFileFixture& f) -> std::shared_ptr<void> {
      f.transfer->set_delete_result("RECORD", kDedupName,
                                    std::unexpected(TransferError::delete_failed("busy")));
      return inner(f);
    };
  };
  struct Case {
    std::string label;
    Setup setup;
    FileOutcome outcome;
    std::vector<std::string> events;
    int deletes;
    std::string status_after;
    int queued;  // -1: none; else 0 = no recovery flag, 1 = recovery of "sess-1"
  };
  const std::vector<Case> cases{
      {"no row", [](auto&) { return nullptr; }, FileOutcome::NotTracked, {}, 0, "(none)", -1},
      {"downloaded, held by this process",
       held(row(SyncStatus::downloaded, true)),
       FileOutcome::Skipped,
       {skipped("delete_retry_succeeded")},
       1,
       "downloaded",
       -1},
      {"downloaded, left by an ended process",
       row(SyncStatus::downloaded, true),
       FileOutcome::Downloaded,
       {skipped("delete_retry_succeeded"), kResubmitted},
       1,
       "downloaded",
       0},
      {"device_delete_failed, left, delete fails again",
       delete_fails(row(SyncStatus::device_delete_failed, true)),
       FileOutcome::Downloaded,
       {skipped("delete_retry_failed"), kResubmitted},
       1,
       "device_delete_failed",
       0},
      {"device_delete_failed, held, delete fails again",
       held(delete_fails(row(SyncStatus::device_delete_failed, true))),
       FileOutcome::Skipped,
       {skipped("delete_retry_failed")},
       1,
       "device_delete_failed",
       -1},
      {"device_delete_failed, uploaded earlier",
       row(SyncStatus::device_delete_failed, false, "sess-1"),
       FileOutcome::Skipped,
       {skipped("delete_retry_succeeded")},
       1,
       "(none)",
       -1},
      {"downloaded, no copy and no session anywhere",
       row(SyncStatus::downloaded, false),
       FileOutcome::NotTracked,
       {},
       0,
       "(none)",
       -1},
      {"upload_failed with a session",
       row(SyncStatus::upload_failed, true, "sess-1"),
       FileOutcome::Downloaded,
       {kResubmitted, skipped("resubmitted_upload_failed")},
       0,
       "upload_failed",
       1},
      {"upload_failed, held",
       held(row(SyncStatus::upload_failed, true)),
       FileOutcome::Skipped,
       {skipped("already_tracked_upload_failed")},
       0,
       "upload_failed",
       -1},
      {"decrypt_failed",
       row(SyncStatus::decrypt_failed, true),
       FileOutcome::NotTracked,
       {},
       0,
       "(none)",
       -1},
      {"completed",
       row(SyncStatus::completed, false),
       FileOutcome::Skipped,
       {skipped("already_tracked_completed")},
       0,
       "completed",
       -1},
      {"live recording stopping",
       row(SyncStatus::stopping, false, "sess-1", "live_recording"),
       FileOutcome::Skipped,
       {skipped("already_tracked_stopping")},
       0,
       "stopping",
       -1},
      {"bulk row in session_created",
       row(SyncStatus::session_created, false, "sess-1"),
       FileOutcome::Skipped,
       {skipped("already_tracked_session_created")},
       0,
       "session_created",
       -1},
      {"live recording downloaded, held",
       held(row(SyncStatus::downloaded, true, "sess-1", "live_recording")),
       FileOutcome::Skipped,
       {skipped("delete_retry_succeeded")},
       1,
       "downloaded",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    auto holder = c.setup(f);
    EXPECT_EQ(settle(f), c.outcome);
    EXPECT_EQ(events(f), c.events);
    EXPECT_EQ(static_cast<int>(f.deletes().size()), c.deletes);
    EXPECT_EQ(f.status_of(f.key(kDedupName)), c.status_after);
    auto queued = f.engine.take();
    ASSERT_EQ(queued.size(), c.queued < 0 ? 0U : 1U);
    if (c.queued >= 0) {
      EXPECT_EQ(queued[0].task_id, kDedupName);
      EXPECT_EQ(queued[0].is_recovery, c.queued == 1);
      EXPECT_EQ(queued[0].existing_session_id,
                c.queued == 1 ? std::optional<std::string>("sess-1") : std::nullopt);
      EXPECT_TRUE(std::filesystem::exists(queued[0].audio_path));
      EXPECT_TRUE(f.state->in_flight->contains(f.key(kDedupName)))
          << "a second pass must not submit it again";
    }
    if (c.label == "decrypt_failed") {
      EXPECT_FALSE(std::filesystem::exists(f.cached(kDedupName)));
    }
  }
}

TEST(DedupTest, ReSubmissionFailures) {
  {
    SCOPED_TRACE("cached copy gone");
    WholeFileFixture f;
    tavio::testing::LogCapture logs;
    f.insert_row(f.key(kDedupName), SyncStatus::upload_failed);
    EXPECT_EQ(settle(f), FileOutcome::Failed);
    EXPECT_EQ(f.status_of(f.key(kDedupName)), "(none)") << "the next run fetches it again";
    EXPECT_EQ(events(f),
              std::vector<std::string>{
                  R"(bulk_download:file_failed {"deviceFilename":"20250314093005.mp3",)"
                  R"("error":"Encrypted file not found: Encrypted file not in offline-cache: )" +
                  f.cached(kDedupName).string() + R"(","retryable":false})"});
    EXPECT_TRUE(logs.contains("[bulk_download] ORPHANED RECORD"));
    EXPECT_EQ(logs.first_mention(f.cached(kDedupName).string()), std::nullopt)
        << "no full path in a log line";
  }
  {
    SCOPED_TRACE("engine closed");
    WholeFileFixture f;
    f.insert_row(f.key(kDedupName), SyncStatus::upload_failed);
    f.put_in_cache(kDedupName);
    f.engine.close();
    EXPECT_EQ(settle(f), FileOutcome::Failed);
    EXPECT_EQ(f.status_of(f.key(kDedupName)), "upload_failed");
    EXPECT_TRUE(std::filesystem::exists(f.cached(kDedupName)));
    EXPECT_EQ(events(f),
              std::vector<std::string>{
                  R"(bulk_download:file_failed {"deviceFilename":"20250314093005.mp3",)"
                  R"("error":"Transfer error: Engine channel closed","retryable":true})"});
    EXPECT_EQ(f.state->in_flight->size(), 0U);
  }
}

TEST(DedupTest, AnUploadOfAFileStillOnTheRecorderIsNotRepeated) {
  WholeFileFixture f;
  f.insert_row(f.key(kDedupName), SyncStatus::upload_failed, "bulk_sync", "sess-1");
  f.put_in_cache(kDedupName);
  ASSERT_EQ(settle(f), FileOutcome::Downloaded);
  auto tasks = f.engine.take();
  ASSERT_EQ(tasks.size(), 1U);
  f.rt.block_on(tasks[0].on_complete(engine::TaskOutcome::succeeded(kDedupName, "sess-1")));
  tasks.clear();
  EXPECT_EQ(f.status_of(f.key(kDedupName)), "device_delete_failed")
      << "the recorder still lists the file";
  EXPECT_TRUE(f.deletes().empty());

  EXPECT_EQ(settle(f), FileOutcome::Skipped) << "the next pass";
  EXPECT_EQ(f.deletes(), std::vector<std::string>{"delete RECORD/" + kDedupName});
  EXPECT_EQ(f.status_of(f.key(kDedupName)), "(none)");
  EXPECT_TRUE(f.engine.take().empty()) << "uploaded once";
}

// The online session keeps a live recording under the serial the connected recorder's state
// shows; a run started under another name for that recorder recovers it into its session, and
// takes no other row of that serial and no row of another recorder.
TEST(DedupTest, AnInterruptedLiveRecordingUnderTheRecordersOwnSerialIsRecovered) {
  struct Case {
    std::string label;
    std::string row_serial;
    SyncStatus status;
    std::optional<std::string> recorder_serial;  // as the device state shows it
    FileOutcome outcome;
    bool recovered;  // queued as the recovery of "s-live", the live row then "downloaded"
  };
  const std::vector<Case> cases{
      {"interrupted, the recorder's own serial", "Quorvelle-0001", SyncStatus::session_created,
       "Quorvelle-0001", FileOutcome::Downloaded, true},
      {"interrupted, the serial not known", "Quorvelle-0001", SyncStatus::session_created,
       std::nullopt, FileOutcome::NotTracked, false},
      {"interrupted, another recorder's", "Quorvelle-0002", SyncStatus::session_created,
       "Quorvelle-0001", FileOutcome::NotTracked, false},
      {"no longer interrupted", "Quorvelle-0001", SyncStatus::downloaded, "Quorvelle-0001",
       FileOutcome::NotTracked, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    f.device_manager->serial = c.recorder_serial;
    f.on_recorder(kDedupName);
    const storage::SyncTrackingKey live{"user-1", c.row_serial, kDedupName};
    f.insert_row(live, c.status, "live_recording", "s-live", "");
    EXPECT_EQ(settle(f), c.outcome);
    auto queued = f.engine.take();
    ASSERT_EQ(queued.size(), c.recovered ? 1U : 0U);
    if (c.recovered) {
      EXPECT_TRUE(queued[0].is_recovery);
      EXPECT_EQ(queued[0].existing_session_id, "s-live");
      EXPECT_EQ(f.status_of(live), "downloaded");
      f.rt.block_on(queued[0].on_complete(engine::TaskOutcome::succeeded(kDedupName, "s-live")));
      EXPECT_EQ(f.status_of(live), "(none)") << "the interrupted session is settled";
    } else {
      EXPECT_EQ(f.status_of(live), storage::to_text(c.status));
    }
  }
}

TEST(DedupTest, RowsAreFoundByFolderAndName) {
  struct Case {
    std::string label;
    std::string kept_as;  // device_filename of the row
    std::string folder;   // its device_directory
    std::string source;
    FileOutcome outcome;
  };
  const std::vector<Case> cases{
      {"own folder", "RECORD/" + kDedupName, "RECORD", "bulk_sync", FileOutcome::Skipped},
      {"bare name, same folder", kDedupName, "RECORD", "bulk_sync", FileOutcome::Skipped},
      {"bare name, live recording", kDedupName, "", "live_recording", FileOutcome::Skipped},
      {"bare name, another folder", kDedupName, "OTHER", "bulk_sync", FileOutcome::NotTracked},
      {"another folder's row", "OTHER/" + kDedupName, "OTHER", "bulk_sync",
       FileOutcome::NotTracked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    f.insert_row({"user-1", "QV-1", c.kept_as}, SyncStatus::completed, c.source, std::nullopt,
                 c.folder);
    EXPECT_EQ(settle(f), c.outcome);
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle

namespace tavio::app::quorvelle {
namespace {

std::vector<std::uint8_t> one_byte_changed(std::vector<std::uint8_t> bytes) {
  bytes[bytes.size() / 2] ^= 0x5a;
  return bytes;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A row that keeps the size (and, when asked, the digest) of the recording as downloaded.
void keep_content(WholeFileFixture& f, bool with_digest) {
  const auto& sound = test::encrypted_recording();
  const auto probe = f.dir.path() / "digest-of-sound";
  write_bytes(probe, sound);
  auto store = f.state->storage.lock_blocking();
  auto done = store->connection_for_test().execute(
      "UPDATE sync_tracking SET file_size_bytes = ?1, file_sha256 = ?2 WHERE device_filename = ?3",
      static_cast<std::int64_t>(sound.size()),
      with_digest ? std::optional<std::string>(*file_sha256(probe)) : std::nullopt,
      f.key(kDedupName).device_filename);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

int fetches(const WholeFileFixture& f) {
  int n = 0;
  for (const auto& call : f.transfer->calls()) n += call == "download RECORD/" + kDedupName;
  return n;
}

// Rows that keep what their recording was: the recorder's file is compared by content, never
// deleted on its size alone, fetched for that at most once per run, and a sound recorder copy
// takes the place of a damaged cached one.
TEST(DedupTest, ARecorderFileIsTakenForTheTrackedRecordingOnlyByItsContent) {
  const auto& sound = test::encrypted_recording();
  const auto other = one_byte_changed(sound);
  struct Case {
    std::string label;
    SyncStatus status;
    std::optional<std::string> session;  // "sess-1": uploaded earlier
    bool digest;
    std::optional<std::vector<std::uint8_t>> cached;
    std::optional<std::vector<std::uint8_t>> on_recorder;
    FileOutcome outcome;
    int deletes;
    int queued;
    std::string status_after;
  };
  const std::vector<Case> cases{
      {"uploaded, no digest and no copy: the same-size file is fetched as new",
       SyncStatus::device_delete_failed, "sess-1", false, std::nullopt, sound,
       FileOutcome::NotTracked, 0, 0, "(none)"},
      {"no digest: the cached copy gives it, and the new recording under the name waits",
       SyncStatus::device_delete_failed, std::nullopt, false, sound, other, FileOutcome::Downloaded,
       0, 1, "device_delete_failed"},
      {"a damaged cached copy is replaced by the recorder's sound one",
       SyncStatus::device_delete_failed, std::nullopt, true, other, sound, FileOutcome::Downloaded,
       1, 1, "downloaded"},
      {"upload_failed with a damaged copy, the recorder still holding the recording",
       SyncStatus::upload_failed, std::nullopt, true, other, sound, FileOutcome::Downloaded, 0, 1,
       "upload_failed"},
      {"a damaged copy and another recording on the recorder: nothing is sent or deleted",
       SyncStatus::device_delete_failed, std::nullopt, true, other, other, FileOutcome::Failed, 0,
       0, "upload_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    f.insert_row(f.key(kDedupName), c.status, "bulk_sync", c.session);
    keep_content(f, c.digest);
    if (c.cached) write_bytes(f.cached(kDedupName), *c.cached);
    if (c.on_recorder) f.on_recorder(kDedupName, *c.on_recorder);
    EXPECT_EQ(settle(f), c.outcome);
    EXPECT_EQ(static_cast<int>(f.deletes().size()), c.deletes);
    auto queued = f.engine.take();
    ASSERT_EQ(static_cast<int>(queued.size()), c.queued);
    EXPECT_EQ(f.status_of(f.key(kDedupName)), c.status_after);
    if (c.queued == 1) {
      // What is sent is the recording as downloaded.
      EXPECT_EQ(read_bytes(f.cached(kDedupName)), sound);
      EXPECT_TRUE(f.row(f.key(kDedupName))->file_sha256.has_value()) << "kept from now on";
    }
  }
}

// Recorder A's recording is uploaded and A refused its delete; a file shows under its name and
// size. A USB volume's rows are kept apart from A's: a volume may be another recorder's that names
// its files as A does. A row of the other kind of listing is the file's only when the file is its
// recording; any other file under the name is the listing's own new recording, and the row stays.
TEST(DedupTest, ARowIsTakenOrDroppedOnlyByTheListingOfItsOwnKind) {
  const auto& sound = test::encrypted_recording();
  const auto other = one_byte_changed(sound);
  const std::string a_rows = "QV-1";
  const std::string volume_rows = storage::usb_volume_rows_serial("QV-1");
  struct Case {
    std::string label;
    TransferTransport listed_over;
    std::optional<std::string> connected;
    std::string row_serial;
    std::vector<std::uint8_t> listed;
    FileOutcome outcome;
    int deletes;
    std::string status_after;
  };
  const std::vector<Case> cases{
      {"A's listing, another recording under A's row", TransferTransport::Ble, "QV-1", a_rows,
       other, FileOutcome::NotTracked, 0, "(none)"},
      {"a USB volume, A connected: its own recording", TransferTransport::Usb, "QV-1", a_rows,
       other, FileOutcome::NotTracked, 0, "device_delete_failed"},
      {"a USB volume, nothing connected: its own recording", TransferTransport::Usb, std::nullopt,
       a_rows, other, FileOutcome::NotTracked, 0, "device_delete_failed"},
      {"a USB volume holding A's recording lets it go", TransferTransport::Usb, "QV-1", a_rows,
       sound, FileOutcome::Skipped, 1, "(none)"},
      {"A's listing, another recording under a volume's row", TransferTransport::Ble, "QV-1",
       volume_rows, other, FileOutcome::NotTracked, 0, "device_delete_failed"},
      {"A's listing holding a volume's recording lets it go", TransferTransport::Ble, "QV-1",
       volume_rows, sound, FileOutcome::Skipped, 1, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    f.ctx.transfer_kind = c.listed_over;
    f.device_manager->serial = c.connected;
    const auto key =
        storage::SyncTrackingKey::for_device_file("user-1", c.row_serial, test::kDir, kDedupName);
    f.insert_row(key, SyncStatus::device_delete_failed, "bulk_sync", "sess-1");
    keep_content(f, true);
    f.on_recorder(kDedupName, c.listed);
    EXPECT_EQ(settle(f), c.outcome);
    EXPECT_EQ(f.status_of(key), c.status_after);
    EXPECT_EQ(static_cast<int>(f.deletes().size()), c.deletes);
    EXPECT_TRUE(f.engine.take().empty()) << "uploaded already, or the listing's own to fetch";
  }
}

// The folder and size of a live recording's file are kept from the recorder's own listing; a
// file elsewhere or of another size is never taken for it. A USB volume may be another
// recorder's that names its files alike: there a live row is taken only with both kept and
// matching, else the volume's file is a recording of its own and the live session gets none of it.
TEST(DedupTest, ALiveRowTakesOnlyAFileOfItsFolderAndSize) {
  const auto size = static_cast<std::int64_t>(test::encrypted_recording().size());
  enum class Row { interrupted, settled, answered };
  struct Case {
    std::string label;
    TransferTransport listed_over;
    Row row;
    std::optional<std::string> folder;  // kept on the row
    std::optional<std::int64_t> kept_size;
    std::string listed_folder;
    FileOutcome outcome;  // Downloaded: recovered into "s-live"
  };
  const std::string folder(test::kDir);
  const auto usb = TransferTransport::Usb;
  const auto ble = TransferTransport::Ble;
  const std::vector<Case> cases{
      {"interrupted, nothing kept, the recorder's listing", ble, Row::interrupted, std::nullopt,
       std::nullopt, folder, FileOutcome::Downloaded},
      {"interrupted, nothing kept, a USB volume", usb, Row::interrupted, std::nullopt, std::nullopt,
       folder, FileOutcome::NotTracked},
      {"interrupted, only the folder kept, a USB volume", usb, Row::interrupted, folder,
       std::nullopt, folder, FileOutcome::NotTracked},
      {"interrupted, both kept and matching, a USB volume", usb, Row::interrupted, folder, size,
       folder, FileOutcome::Downloaded},
      {"interrupted, another size", ble, Row::interrupted, folder, size + 1, folder,
       FileOutcome::NotTracked},
      {"interrupted, another folder on a USB volume", usb, Row::interrupted, "OTHER", size, folder,
       FileOutcome::NotTracked},
      {"settled, nothing kept, the recorder's listing", ble, Row::settled, std::nullopt,
       std::nullopt, folder, FileOutcome::Downloaded},
      {"settled, nothing kept, a USB volume", usb, Row::settled, std::nullopt, std::nullopt, folder,
       FileOutcome::NotTracked},
      {"settled, both kept and matching, a USB volume", usb, Row::settled, folder, size, folder,
       FileOutcome::Downloaded},
      {"settled, another size on a USB volume", usb, Row::settled, folder, size - 1, folder,
       FileOutcome::NotTracked},
      {"answered, nothing kept, a USB volume", usb, Row::answered, std::nullopt, std::nullopt,
       folder, FileOutcome::NotTracked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    f.ctx.transfer_kind = c.listed_over;
    f.on_recorder(kDedupName, test::encrypted_recording(), c.listed_folder);
    const storage::SyncTrackingKey live{"user-1", "QV-1", kDedupName};
    const auto status = c.row == Row::interrupted ? SyncStatus::session_created
                        : c.row == Row::settled   ? SyncStatus::completed
                                                  : SyncStatus::device_delete_failed;
    const std::optional<std::string> reason =
        c.row == Row::settled ? std::optional<std::string>(storage::kOrphanReconciledReason)
        : c.row == Row::answered
            ? std::optional<std::string>(storage::kUploadedRecorderCopyUnconfirmed)
            : std::nullopt;
    f.insert_row(live, status, "live_recording", "s-live", "");
    {
      auto store = f.state->storage.lock_blocking();
      ASSERT_TRUE(store->connection_for_test()
                      .execute("UPDATE sync_tracking SET device_directory = ?1, file_size_bytes = "
                               "?2, error_reason = ?3",
                               c.folder, c.kept_size, reason)
                      .has_value());
    }
    const auto listed = f.file(kDedupName, static_cast<std::uint64_t>(size), c.listed_folder);
    const auto outcome = f.rt.block_on([&]() -> awaitable<FileOutcome> {
      co_return co_await dedup_tracked_file(f.ctx, *f.pass, listed, 0, 1);
    });
    EXPECT_EQ(outcome, c.outcome);
    const auto queued = f.engine.take();
    EXPECT_EQ(queued.size(), c.outcome == FileOutcome::Downloaded ? 1U : 0U);
    if (!queued.empty()) {
      EXPECT_EQ(queued[0].existing_session_id, "s-live");
    }
    if (c.outcome == FileOutcome::NotTracked) {
      EXPECT_EQ(f.status_of(live), storage::to_text(status)) << "untouched";
      EXPECT_TRUE(f.deletes().empty());
    }
  }
}

// The recorder's own listing keeps where the live recording's file is and its size; a later
// listing does not move them.
TEST(DedupTest, TheRecordersListingKeepsTheLiveFilesFolderAndSize) {
  WholeFileFixture f;
  const storage::SyncTrackingKey live{"user-1", "QV-1", kDedupName};
  f.insert_row(live, SyncStatus::session_created, "live_recording", "s-live", "");
  // The recovery fails at its decryption, so the row stays interrupted with what was seen.
  f.ctx.recording_key = std::nullopt;
  f.on_recorder(kDedupName, {1, 2, 3, 4, 5});
  f.rt.block_on([&]() -> awaitable<void> {
    (void)co_await dedup_tracked_file(f.ctx, *f.pass, f.file(kDedupName, 5), 0, 1);
  });
  auto kept = f.row(live);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->device_directory, std::string(test::kDir));
  EXPECT_EQ(kept->file_size_bytes, 5);
  {
    auto store = f.state->storage.lock_blocking();
    EXPECT_EQ(store->pin_live_recording_file(live, "OTHER", 9), false);
  }
  kept = f.row(live);
  EXPECT_EQ(kept->device_directory, std::string(test::kDir));
  EXPECT_EQ(kept->file_size_bytes, 5);
}

TEST(DedupTest, AnOldRowsCopyOfAnotherSizeGivesWayToTheRecordersSoundCopy) {
  const auto& sound = test::encrypted_recording();
  const std::vector<std::uint8_t> cut(sound.begin(), sound.begin() + sound.size() / 2);
  const std::vector<std::uint8_t> garbage(sound.size(), 'x');
  struct Case {
    std::string label;
    SyncStatus status;
    std::optional<std::vector<std::uint8_t>> on_recorder;
    std::uint64_t listed_size;
    bool sent;
    int fetches;
  };
  const std::vector<Case> cases{
      {"waiting for its delete, a sound copy on the recorder", SyncStatus::device_delete_failed,
       sound, sound.size(), true, 1},
      {"downloaded, the recorder lists no size", SyncStatus::downloaded, sound, 0, true, 1},
      {"upload failed, a sound copy on the recorder", SyncStatus::upload_failed, sound,
       sound.size(), true, 1},
      {"the recorder's copy does not decrypt", SyncStatus::upload_failed, garbage, sound.size(),
       false, 1},
      {"the recorder lists another size", SyncStatus::device_delete_failed, sound, sound.size() + 1,
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    f.insert_row(f.key(kDedupName), c.status);
    keep_content(f, false);
    write_bytes(f.cached(kDedupName), cut);
    if (c.on_recorder) f.on_recorder(kDedupName, *c.on_recorder);
    const auto outcome = f.rt.block_on([&]() -> awaitable<FileOutcome> {
      co_return co_await dedup_tracked_file(f.ctx, *f.pass, f.file(kDedupName, c.listed_size), 0,
                                            1);
    });
    EXPECT_EQ(fetches(f), c.fetches);
    EXPECT_TRUE(f.deletes().empty()) << "the recorder's copy stays until it is known sent";
    EXPECT_EQ(read_bytes(f.cached(kDedupName)), cut) << "kept until the service answers";
    auto queued = f.engine.take();
    if (!c.sent) {
      EXPECT_EQ(outcome, FileOutcome::Failed);
      EXPECT_TRUE(queued.empty());
      auto row = f.row(f.key(kDedupName));
      ASSERT_TRUE(row);
      EXPECT_EQ(row->status, "upload_failed");
      ASSERT_TRUE(row->error_reason);
      EXPECT_TRUE(row->error_reason->ends_with(kSendTheRecordersCopy)) << *row->error_reason;
      EXPECT_EQ(row->file_sha256, std::nullopt);
      EXPECT_EQ(f.events.named(kFileFailedEvent).size(), 1u);
      continue;
    }
    EXPECT_EQ(outcome, FileOutcome::Downloaded);
    ASSERT_EQ(queued.size(), 1u);
    // The service answers: the cached copy goes, and the row keeps the digest of what was sent.
    f.rt.block_on(queued[0].audio_answered("sess-1"));
    f.rt.block_on(queued[0].on_complete(engine::TaskOutcome::succeeded(kDedupName, "sess-1")));
    queued.clear();
    EXPECT_FALSE(std::filesystem::exists(f.cached(kDedupName)));
    auto row = f.row(f.key(kDedupName));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "device_delete_failed");
    const auto probe = f.dir.path() / "sent";
    write_bytes(probe, sound);
    EXPECT_EQ(row->file_sha256, file_sha256(probe).value());
    // A later run finds the recorder's copy is the one sent, and lets it go.
    f.ctx.compared = std::make_shared<ComparedCopies>();
    EXPECT_EQ(settle(f), FileOutcome::Skipped);
    EXPECT_EQ(f.deletes().size(), 1u);
    EXPECT_EQ(f.status_of(f.key(kDedupName)), "(none)");
    EXPECT_TRUE(f.engine.take().empty()) << "sent once";
  }
}

// The recording's task ends (uploaded, its cached copy removed, its row left waiting for the
// delete) while the recorder's file is fetched to be compared: the recording is not sent again.
TEST(DedupTest, ATaskThatEndsWhileTheRecorderFileIsComparedIsNotSentAgain) {
  WholeFileFixture f;
  const auto key = f.key(kDedupName);
  f.insert_row(key, SyncStatus::device_delete_failed);
  keep_content(f, true);
  write_bytes(f.cached(kDedupName), test::encrypted_recording());
  tavio::testing::FakeDownload slow;
  slow.content = test::encrypted_recording();
  slow.end_after = std::chrono::seconds(3);
  f.transfer->script_download("RECORD", kDedupName, slow);
  f.transfer->set_delete_result("RECORD", kDedupName,
                                std::unexpected(TransferError::delete_failed("busy")));
  std::shared_ptr<storage::InFlightClaim> claim =
      storage::InFlightClaim::take(f.state->in_flight, key);
  ASSERT_TRUE(claim);
  const auto outcome = f.rt.block_on([&]() -> awaitable<FileOutcome> {
    auto task_ends = runtime::Runtime::current()->spawn([&]() -> awaitable<void> {
      co_await runtime::sleep(std::chrono::seconds(1));
      std::filesystem::remove(f.cached(kDedupName));
      {
        auto store = co_await f.state->storage.lock();
        (void)store->update_status_and_session(key, SyncStatus::device_delete_failed,
                                               std::string(storage::kUploadedRecorderCopyUnconfirmed),
                                               "sess-1");
      }
      claim.reset();
    });
    auto settled = co_await dedup_tracked_file(f.ctx, *f.pass, f.file(kDedupName), 0, 1);
    (void)co_await task_ends.join();
    co_return settled;
  });
  EXPECT_EQ(fetches(f), 1);
  EXPECT_EQ(outcome, FileOutcome::Skipped);
  EXPECT_TRUE(f.engine.take().empty()) << "sent once, by the task that ended";
  EXPECT_FALSE(std::filesystem::exists(f.cached(kDedupName)));
  EXPECT_EQ(f.status_of(key), "device_delete_failed");
}

TEST(DedupTest, ARecorderFileIsFetchedToCompareItOncePerRun) {
  WholeFileFixture f;
  f.insert_row(f.key(kDedupName), SyncStatus::device_delete_failed, "bulk_sync", "sess-1");
  keep_content(f, true);
  f.on_recorder(kDedupName);
  f.transfer->set_delete_result("RECORD", kDedupName,
                                std::unexpected(TransferError::delete_failed("busy")));
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(settle(f), FileOutcome::Skipped);
  EXPECT_EQ(fetches(f), 1);
  EXPECT_EQ(f.deletes().size(), 3U) << "each pass still tries the delete";
  // The next run of the program compares again, right before it retries the delete; once the
  // delete goes through, the row is settled.
  f.ctx.compared = std::make_shared<ComparedCopies>();
  f.transfer->set_delete_result("RECORD", kDedupName, {});
  EXPECT_EQ(settle(f), FileOutcome::Skipped);
  EXPECT_EQ(fetches(f), 2);
  EXPECT_EQ(f.status_of(f.key(kDedupName)), "(none)");
}

}  // namespace
}  // namespace tavio::app::quorvelle
