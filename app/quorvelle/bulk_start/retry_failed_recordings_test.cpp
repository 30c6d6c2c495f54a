// The retry of device recordings left in the offline cache, on virtual time over a real store in
// a temporary folder with real encrypted recordings, an engine whose queue the test reads (and
// whose completions it calls), and the credential store's binding code as a stand-in.

#include "app/quorvelle/bulk_start/retry_failed_recordings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "testing/log_capture.h"
#include "testing/scoped_time_zone.h"

namespace tavio::app::quorvelle {
namespace {

using Kind = BulkSyncError::Kind;
using platform::credentials::CredentialErrorKind;
using storage::SyncStatus;

class RetryFailedTest : public ::testing::Test {
 protected:
  RetryFailedTest() { run_engine(true); }

  void run_engine(bool running) {
    auto cell = f.rt.block_on(engine_state.engine->lock());
    if (running) {
      *cell = f.engine.handle;
    } else {
      cell->reset();
    }
  }

  BulkStartSeams seams() {
    BulkStartSeams s;
    s.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> {
      ++data_dir_asked;
      return f.dir.path();
    };
    s.read_binding_code =
        [this]() -> std::expected<std::optional<std::string>, CredentialErrorKind> {
      ++code_read;
      return stored_code;
    };
    return s;
  }

  // The number queued; the refused recordings go to `refused`.
  std::expected<std::uint32_t, BulkSyncError> retry(std::string user = "user-1") {
    auto done = f.rt.block_on(
        retry_failed_recordings(std::move(user), f.state, engine_state, seams(), f.events.sink()));
    if (!done) return std::unexpected(done.error());
    refused = done->refused;
    return done->queued;
  }

  // A recording that left the recorder and whose upload failed, created at `created_at`.
  void failed_upload(const std::string& name, const std::string& created_at,
                     std::optional<std::string> session_id = std::nullopt, bool cached = true,
                     SyncStatus status = SyncStatus::upload_failed) {
    f.insert_row(f.key(name), status, "bulk_sync", std::move(session_id));
    if (cached) f.put_in_cache(name);
    auto store = f.state->storage.lock_blocking();
    auto done = store->connection_for_test().execute(
        "UPDATE sync_tracking SET created_at = ?1 WHERE device_filename = ?2", created_at,
        f.key(name).device_filename);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  std::vector<std::string> queued_ids() {
    std::vector<std::string> out;
    for (auto& task : queued) out.push_back(task.task_id);
    return out;
  }
  void take_queue() {
    for (auto& task : f.engine.take()) queued.push_back(std::move(task));
  }

  tavio::testing::LogCapture logs{"trace"};
  tavio::testing::ScopedTimeZone zone{"Europe/Berlin"};
  test::WholeFileFixture f;
  SessionEngineState engine_state;
  std::expected<std::optional<std::string>, CredentialErrorKind> stored_code =
      std::optional<std::string>(test::kBindingCode);
  int data_dir_asked = 0;
  int code_read = 0;
  std::vector<engine::SessionTask> queued;
  std::vector<RefusedRecording> refused;
};

TEST_F(RetryFailedTest, TheEngineIsCheckedBeforeTheStoreAndTheKey) {
  failed_upload("a.mp3", "2024-01-05T09:00:00.000Z");
  run_engine(false);
  EXPECT_EQ(retry().error(), BulkSyncError(Kind::transfer, "Session engine not running"));
  run_engine(true);
  EXPECT_EQ(retry("user-2").error(),
            BulkSyncError(Kind::transfer, "Session engine runs for another user"));
  EXPECT_EQ(data_dir_asked, 0);
  EXPECT_EQ(code_read, 0);
  take_queue();
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(f.status_of(f.key("a.mp3")), "upload_failed");
}

TEST_F(RetryFailedTest, WithNothingToRetryNoKeyIsRead) {
  // Even a stored code that is no valid code is not looked at.
  stored_code = std::optional<std::string>("short");
  failed_upload("gone.mp3", "2024-01-05T09:00:00.000Z", std::nullopt, /*cached=*/false);
  failed_upload("other.mp3", "2024-01-05T09:00:00.000Z", std::nullopt, true,
                SyncStatus::decrypt_failed);
  EXPECT_EQ(retry(), 0u);
  EXPECT_EQ(code_read, 0);
  EXPECT_EQ(data_dir_asked, 1);
  EXPECT_TRUE(logs.contains("[retry_failed] Encrypted file missing: "));

  failed_upload("a.mp3", "2024-01-05T09:01:00.000Z");
  const auto refused = retry();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::transfer);
  EXPECT_TRUE(refused.error().text().starts_with("Failed to resolve encryption key: "))
      << refused.error().display();
  EXPECT_EQ(f.status_of(f.key("a.mp3")), "upload_failed");
}

// A locked keyring is not an empty one: the fall-back code is not tried (the copy would be
// refused as undecryptable, telling the user to bind the recorder again); the retry says what to
// do and the row waits, and once the keyring is unlocked the next retry sends it.
TEST_F(RetryFailedTest, ALockedStoreIsToldAndTheRecordingSentOnceItIsUnlocked) {
  failed_upload("a.mp3", "2024-01-05T09:01:00.000Z");
  stored_code = std::unexpected(CredentialErrorKind::access_denied);
  const auto refused = retry();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            BulkSyncError(Kind::transfer,
                          "Failed to resolve encryption key: the credential store is locked: "
                          "unlock the keyring, then retry"));
  take_queue();
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(f.status_of(f.key("a.mp3")), "upload_failed");
  EXPECT_FALSE(logs.contains(std::string(kNotDecryptableWithCurrentKey)));

  stored_code = std::optional<std::string>(test::kBindingCode);
  EXPECT_EQ(retry(), 1u);
  take_queue();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"a.mp3"});
}

// A chunked session whose upload failed has no copy in the offline cache: the next bulk download
// resumes it from the recorder. The retry leaves it to that and does not list it as refused.
TEST_F(RetryFailedTest, AChunkedSessionIsLeftToTheNextBulkDownload) {
  failed_upload("a.mp3", "2024-01-05T09:01:00.000Z");
  failed_upload("sess_1704445200.mp3", "2024-01-05T09:02:00.000Z", "srv-1", /*cached=*/false);
  {
    auto store = f.state->storage.lock_blocking();
    auto done = store->connection_for_test().execute(
        "UPDATE sync_tracking SET local_encrypted_path = '' WHERE device_filename = ?1",
        f.key("sess_1704445200.mp3").device_filename);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  EXPECT_EQ(retry(), 1u);
  take_queue();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"a.mp3"});
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(f.events.named(std::string(kRetryRefusedEvent)).empty());
  EXPECT_EQ(f.status_of(f.key("sess_1704445200.mp3")), "upload_failed");
}

TEST_F(RetryFailedTest, OldestFirstWithTheRowsSessions) {
  failed_upload("c.mp3", "2024-01-05T09:03:00.000Z");
  failed_upload("a.mp3", "2024-01-05T09:01:00.000Z", std::string("s-live"));
  failed_upload("b.mp3", "2024-01-05T09:02:00.000Z");
  EXPECT_EQ(retry(), 3u);
  take_queue();
  ASSERT_EQ(queued_ids(), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
  // A row that holds a session is recovered into it; the others get sessions of their own.
  EXPECT_EQ(queued[0].existing_session_id, "s-live");
  EXPECT_TRUE(queued[0].is_recovery);
  EXPECT_EQ(queued[1].existing_session_id, std::nullopt);
  EXPECT_FALSE(queued[1].is_recovery);
  // Submitted as every submitter does: with the system's time zone.
  EXPECT_EQ(queued[1].timezone, "Europe/Berlin");
  EXPECT_TRUE(std::filesystem::exists(queued[1].audio_path));
  EXPECT_EQ(code_read, 1) << "the key is read once per retry";
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(f.events.named(std::string(kRetryRefusedEvent)).empty());
}

// The credential store of kept keys, locked: every read fails.
class LockedKeptKeys final : public storage::KeptKeySecrets {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view) override {
    ++reads;
    return std::unexpected("locked");
  }
  std::expected<void, std::string> write(std::string_view, std::string_view) override {
    return std::unexpected("locked");
  }
  std::expected<void, std::string> remove(std::string_view) override {
    return std::unexpected("locked");
  }
  int reads = 0;
};

// Each recording that cannot be sent is refused on its own: its row says why and what the user
// can do, the retry goes on with the next one, and one event names every refused recording.
TEST_F(RetryFailedTest, ARefusedRecordingHoldsUpNoneOfTheOthers) {
  auto locked = std::make_shared<LockedKeptKeys>();
  f.state->key_secrets = locked;
  auto set_column = [&](const std::string& name, const std::string& column, std::string value) {
    auto store = f.state->storage.lock_blocking();
    auto done = store->connection_for_test().execute(
        "UPDATE sync_tracking SET " + column + " = ?1 WHERE device_filename = ?2", value,
        f.key(name).device_filename);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  };
  auto overwrite = [&](const std::string& name, const std::string& content) {
    std::ofstream out(f.cached(name), std::ios::binary | std::ios::trunc);
    out << content;
  };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> arrange;
    std::string reason;
    bool row_says_why;
  };
  const std::vector<Case> cases = {
      {"changed.mp3",
       [&](const std::string& n) { set_column(n, "file_sha256", std::string(64, '0')); },
       "Cached copy differs from what was downloaded" + std::string(kSendTheRecordersCopy), true},
      {"not-decryptable.mp3", [&](const std::string& n) { overwrite(n, std::string(4096, 'x')); },
       std::string(kNotDecryptableWithCurrentKey), true},
      {"locked-key.mp3", [&](const std::string& n) { set_column(n, "recording_key_id", "key-1"); },
       std::string(kKeptKeyUnreadable), true},
      {"gone.mp3", [&](const std::string& n) { std::filesystem::remove(f.cached(n)); },
       std::string(kCachedCopyMissing), false},
  };
  int minute = 0;
  for (const auto& c : cases) {
    failed_upload(c.name, "2024-01-05T09:0" + std::to_string(minute++) + ":00.000Z");
    c.arrange(c.name);
  }
  // A second row naming the locked key: the store is asked again for it, as the keyring may have
  // been unlocked since the first.
  failed_upload("locked-too.mp3", "2024-01-05T09:08:00.000Z");
  set_column("locked-too.mp3", "recording_key_id", "key-1");
  failed_upload("sound.mp3", "2024-01-05T09:09:00.000Z");

  EXPECT_EQ(retry(), 1u);
  take_queue();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"sound.mp3"});
  EXPECT_EQ(locked->reads, 2);
  ASSERT_EQ(refused.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(refused[i].device_filename, cases[i].name);
    EXPECT_EQ(refused[i].reason, cases[i].reason);
    EXPECT_EQ(f.status_of(f.key(cases[i].name)), "upload_failed");
    EXPECT_EQ(f.row(f.key(cases[i].name))->error_reason == cases[i].reason, cases[i].row_says_why);
  }
  EXPECT_EQ(refused.back().device_filename, "locked-too.mp3");
  const auto told = f.events.named(std::string(kRetryRefusedEvent));
  ASSERT_EQ(told.size(), 1u);
  const auto payload = nlohmann::json::parse(told.front());
  EXPECT_EQ(payload["refused"], cases.size() + 1);
  EXPECT_EQ(payload["recordings"][1]["deviceFilename"], "not-decryptable.mp3");
  EXPECT_EQ(payload["recordings"][1]["reason"], kNotDecryptableWithCurrentKey);
  // No reason names a file's path.
  EXPECT_EQ(told.front().find(f.dir.path().string()), std::string::npos) << told.front();
}

// A damaged copy of a recording whose recorder copy the program itself deleted: the reason says
// so, at this retry and every later one, instead of advice to sync the recorder.
TEST_F(RetryFailedTest, ADamagedCopyWhoseRecorderCopyTheProgramDeletedSaysSo) {
  failed_upload("deleted.mp3", "2024-01-05T09:00:00.000Z", std::nullopt, true,
                SyncStatus::downloaded);
  failed_upload("still-there.mp3", "2024-01-05T09:01:00.000Z");
  for (const auto* name : {"deleted.mp3", "still-there.mp3"}) {
    auto store = f.state->storage.lock_blocking();
    auto done = store->connection_for_test().execute(
        "UPDATE sync_tracking SET file_sha256 = ?1 WHERE device_filename = ?2",
        std::string(64, '0'), f.key(name).device_filename);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  const std::string differs = "Cached copy differs from what was downloaded";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(retry(), 0u);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].device_filename, "deleted.mp3");
    EXPECT_EQ(refused[0].reason, differs + std::string(kRecordersCopyDeleted));
    EXPECT_EQ(f.row(f.key("deleted.mp3"))->error_reason, refused[0].reason);
    EXPECT_EQ(refused[1].reason, differs + std::string(kSendTheRecordersCopy));
  }
}

// An upload that fails after the program deleted the recorder's copy: the row keeps knowing
// that the copy is gone, so once a later retry sends the recording nothing is left waiting for a
// delete. A row whose recorder may still hold the copy waits for that delete instead.
TEST_F(RetryFailedTest, ARowKnowsTheRecordersCopyIsGoneThroughAFailedUpload) {
  failed_upload("deleted.mp3", "2024-01-05T09:00:00.000Z", std::nullopt, true,
                SyncStatus::downloaded);
  failed_upload("kept.mp3", "2024-01-05T09:01:00.000Z");
  struct Case {
    const char* name;
    const char* after_upload;
  };
  const std::vector<Case> cases{{"deleted.mp3", "(none)"}, {"kept.mp3", "device_delete_failed"}};
  EXPECT_EQ(retry(), 2u);
  take_queue();
  ASSERT_EQ(queued.size(), 2u);
  for (auto& task : queued) {
    f.rt.block_on(task.on_complete(engine::TaskOutcome::failed(task.task_id, "HTTP 503")));
  }
  queued.clear();
  f.settle();
  for (const auto& c : cases) EXPECT_EQ(f.status_of(f.key(c.name)), "upload_failed") << c.name;

  EXPECT_EQ(retry(), 2u);
  take_queue();
  ASSERT_EQ(queued.size(), 2u);
  for (auto& task : queued) {
    if (task.audio_answered) f.rt.block_on(task.audio_answered("s-" + task.task_id));
    f.rt.block_on(task.on_complete(engine::TaskOutcome::succeeded(task.task_id, "s-" + task.task_id)));
  }
  queued.clear();
  f.settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.status_of(f.key(c.name)), c.after_upload);
    EXPECT_FALSE(std::filesystem::exists(f.cached(c.name)));
  }
  EXPECT_EQ(retry(), 0u);
}

// A download whose row never learnt how the recorder's delete went was never handed on (the
// program ended between the two): the retry sends it, and it then waits, sent, for a listing that
// settles the recorder's copy. Rows that were handed on are not sent again.
TEST_F(RetryFailedTest, ADownloadEndedBeforeItsRowLearntOfTheDeleteIsSentOnce) {
  struct Case {
    const char* name;
    std::string_view reason;
    bool sent;
  };
  const std::vector<Case> cases{
      {"stranded.mp3", storage::kRecorderCopyNotYetDeleted, true},
      {"uploaded.mp3", storage::kUploadedRecorderCopyUnconfirmed, false},
      {"refused-delete.mp3", "Transfer error: the recorder refused the delete", false},
  };
  int minute = 0;
  for (const auto& c : cases) {
    failed_upload(c.name, fmt::format("2024-01-05T09:0{}:00.000Z", minute++), std::nullopt, true,
                  SyncStatus::device_delete_failed);
    auto store = f.state->storage.lock_blocking();
    ASSERT_TRUE(store->connection_for_test()
                    .execute("UPDATE sync_tracking SET error_reason = ?1 WHERE device_filename = ?2",
                             std::string(c.reason), f.key(c.name).device_filename)
                    .has_value());
  }
  EXPECT_EQ(retry(), 1u);
  take_queue();
  ASSERT_EQ(queued_ids(), std::vector<std::string>{"stranded.mp3"});
  auto& task = queued.front();
  if (task.audio_answered) f.rt.block_on(task.audio_answered("s-1"));
  f.rt.block_on(task.on_complete(engine::TaskOutcome::succeeded(task.task_id, "s-1")));
  queued.clear();
  f.settle();
  // Whether the recorder let the file go was never written: the row waits for its listing.
  EXPECT_EQ(f.status_of(f.key("stranded.mp3")), "device_delete_failed");
  EXPECT_EQ(retry(), 0u) << "a sent recording is not sent again";
  for (const auto& c : cases) {
    if (!c.sent) {
      EXPECT_EQ(f.status_of(f.key(c.name)), "device_delete_failed") << c.name;
    }
  }
}

TEST_F(RetryFailedTest, TwoRetriesInARowSubmitEachRecordingOnce) {
  failed_upload("a.mp3", "2024-01-05T09:01:00.000Z");
  // Left by a process that ended after the download, with nobody holding its task.
  failed_upload("b.mp3", "2024-01-05T09:02:00.000Z", std::nullopt, true, SyncStatus::downloaded);
  EXPECT_EQ(retry(), 2u);
  EXPECT_EQ(retry(), 0u) << "both are still with the engine";
  take_queue();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(logs.contains("[retry_failed] <redacted>.mp3 is still with the session engine"));

  // Once the engine is done with them, an upload that failed again can be retried again; one
  // that went through is not. Its row said the program had deleted the recorder's copy
  // ("downloaded"), so nothing is left to wait for.
  f.rt.block_on(queued[0].on_complete(engine::TaskOutcome::failed("a.mp3", "refused")));
  f.rt.block_on(queued[1].on_complete(engine::TaskOutcome::succeeded("b.mp3", "s-b")));
  queued.clear();
  f.settle();
  EXPECT_EQ(f.status_of(f.key("b.mp3")), "(none)");
  EXPECT_FALSE(std::filesystem::exists(f.cached("b.mp3")));
  EXPECT_EQ(retry(), 1u);
  take_queue();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"a.mp3"});
}

}  // namespace
}  // namespace tavio::app::quorvelle
