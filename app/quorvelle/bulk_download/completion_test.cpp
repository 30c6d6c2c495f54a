// The completion of a whole-file task on a real store: what an upload or a failure leaves of the
// row and the two local copies, its log lines under each label, and the in-flight key it holds.

#include "app/quorvelle/bulk_download/completion.h"

#include <gtest/gtest.h>

#include "app/quorvelle/bulk_download/whole_file_test_support.h"
#include "app/quorvelle/storage/kept_keys_for_test.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using storage::SyncStatus;
using test::WholeFileFixture;

// Row key, cache path and decrypted path are all built from this one name. The view spans a whole
// string literal, so its data() ends in a null and can be passed where a C string is expected.
constexpr std::string_view kCompletedName = "20250314093005.mp3";

// One recording set up on a real store, with its row and up to two local copies. The member order
// matters: `decrypted` is initialised from f.temp_root(), so `f` has to be declared before it.
struct Completion {
  WholeFileFixture f;
  tavio::testing::LogCapture logs;
  std::filesystem::path decrypted = f.temp_root() / "RECORD" / std::string(kCompletedName);

  // The row is inserted in every case; the two flags leave out a file, not the row. The stream is
  // a temporary, so the decrypted file is written and closed before the constructor returns.
  Completion(SyncStatus status, bool cache_present = true, bool decrypted_present = true) {
    f.insert_row(f.key(kCompletedName), status);
    if (cache_present) f.put_in_cache(kCompletedName);
    if (decrypted_present) {
      std::filesystem::create_directories(decrypted.parent_path());
      std::ofstream(decrypted) << "mp3";
    }
  }
  // Sets the first six members by position, so a member inserted among them in the struct would
  // shift these values. The others keep their defaults: recorder_may_hold_copy is false and there
  // is no digest. Each call also makes a new UploadRecord, so a test that joins an answer to its
  // completion must pass the same context, or copies of it, to both.
  BulkCompletionContext context(std::string label = "bulk_download") {
    return {std::move(label),
            f.key(kCompletedName),
            std::string(kCompletedName),
            f.cached(kCompletedName),
            decrypted,
            f.state};
  }
  // Runs the completion on a fresh context, with no audio answer before it and no claim: `written`
  // is still false when it starts.
  void complete(engine::TaskOutcome outcome, std::string label = "bulk_download") {
    f.rt.block_on(complete_bulk_task(context(std::move(label)), std::move(outcome)));
  }
  // Errors count as well, as anything from warn upwards is taken. Messages stay in logged order,
  // so tests can compare the whole list.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (auto& r : logs.records()) {
      if (r.level >= log::Level::warn) out.push_back(r.message);
    }
    return out;
  }
};

// The completion alone, without an earlier answer, so the row's status beforehand decides its end:
// downloaded and upload_failed rows are deleted, a device_delete_failed row stays. A missing
// decrypted copy passes silently, while a missing encrypted copy gives one warning and the row
// still goes.
TEST(CompletionTest, AfterAnUpload) {
  struct Case {
    std::string label;
    SyncStatus status;
    bool cache_present;
    bool decrypted_present;
    std::optional<std::string> row_after;  // status; none: row deleted
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {"both copies there", SyncStatus::downloaded, true, true, std::nullopt, {}},
      {"an upload_failed row re-submitted",
       SyncStatus::upload_failed,
       true,
       true,
       std::nullopt,
       {}},
      {"decrypted copy already gone", SyncStatus::downloaded, true, false, std::nullopt, {}},
      {"cached copy already gone",
       SyncStatus::downloaded,
       false,
       true,
       std::nullopt,
       {"[bulk_download] Failed to delete encrypted file <redacted>.mp3: No such file or "
        "directory"}},
      {"still on the recorder",
       SyncStatus::device_delete_failed,
       true,
       true,
       "device_delete_failed",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Completion t(c.status, c.cache_present, c.decrypted_present);
    t.complete(engine::TaskOutcome::succeeded(std::string(kCompletedName), "sess-42"));
    EXPECT_FALSE(std::filesystem::exists(t.decrypted));
    EXPECT_FALSE(std::filesystem::exists(t.f.cached(kCompletedName)));
    auto row = t.f.row(t.f.key(kCompletedName));
    // A deleted row becomes an empty optional, which equals the table's nullopt; a row that stays
    // must match by its status text.
    EXPECT_EQ(row ? std::optional(row->status) : std::nullopt, c.row_after);
    if (row) {
      EXPECT_EQ(row->session_id, "sess-42") << "the next pass retries only the delete";
    }
    EXPECT_TRUE(t.logs.contains(
        "[bulk_download] Task <redacted>.mp3 completed successfully (session sess-42), "
        "cleaning up"));
    EXPECT_EQ(t.warnings(), c.warnings);
  }
}

// The row starts as upload_failed, which AfterAnUpload shows being deleted after a success. The
// flag is the one difference in the set-up that matters here, so it alone must turn the deletion
// into a device_delete_failed row.
TEST(CompletionTest, AnUploadWhoseRecorderCopyIsUnknownKeepsItsRow) {
  Completion t(SyncStatus::upload_failed);
  auto context = t.context("retry_failed");
  context.recorder_may_hold_copy = true;
  t.f.rt.block_on(complete_bulk_task(std::move(context),
                                     engine::TaskOutcome::succeeded(kCompletedName.data(), "s9")));
  EXPECT_FALSE(std::filesystem::exists(t.f.cached(kCompletedName)));
  auto row = t.f.row(t.f.key(kCompletedName));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "device_delete_failed");
  EXPECT_EQ(row->session_id, "s9");
  EXPECT_EQ(row->error_reason, std::string(kUploadedRecorderCopyUnconfirmed));
}

// The service's answer is written to the row before the task goes on; the completion then
// leaves the row only where the recorder may still hold the file.
TEST(CompletionTest, TheAnswerMarksTheRowAtOnceAndTheCompletionSettlesIt) {
  // The answer writes device_delete_failed in all three cases, so afterwards the row's status no
  // longer tells whether the recorder's copy was deleted. What the completion needs to know has to
  // travel in the UploadRecord: the first case goes downloaded, device_delete_failed, then no row.
  struct Case {
    std::string label;
    SyncStatus status;
    bool recorder_may_hold_copy;
    bool row_stays;
  };
  const std::vector<Case> cases{
      {"recorder's copy deleted", SyncStatus::downloaded, false, false},
      {"recorder's delete failed", SyncStatus::device_delete_failed, false, true},
      {"a retry from the cache", SyncStatus::upload_failed, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Completion t(c.status);
    auto context = t.context();
    context.recorder_may_hold_copy = c.recorder_may_hold_copy;
    // The callback gets a copy of the context, but the copy points to the same UploadRecord, so
    // what the answer notes there reaches the completion below. A second t.context() would break
    // that link.
    auto answered = make_audio_answered_callback(context);
    t.f.rt.block_on(answered("sess-5"));
    auto row = t.f.row(t.f.key(kCompletedName));
    ASSERT_TRUE(row);
    EXPECT_TRUE(audio_in_cloud(*row));
    EXPECT_EQ(row->status, "device_delete_failed");
    EXPECT_EQ(row->session_id, "sess-5");
    EXPECT_EQ(row->error_reason, std::string(kUploadedRecorderCopyUnconfirmed));
    EXPECT_TRUE(std::filesystem::exists(t.f.cached(kCompletedName))) << "until the completion";

    t.f.rt.block_on(complete_bulk_task(
        context, engine::TaskOutcome::succeeded(std::string(kCompletedName), "sess-5")));
    EXPECT_FALSE(std::filesystem::exists(t.f.cached(kCompletedName)));
    EXPECT_FALSE(std::filesystem::exists(t.decrypted));
    // `row` is a copy read before the completion ran, so it must be read again to see what was
    // left.
    row = t.f.row(t.f.key(kCompletedName));
    EXPECT_EQ(row.has_value(), c.row_stays);
    if (row) {
      EXPECT_TRUE(audio_in_cloud(*row));
    }
    EXPECT_TRUE(t.warnings().empty()) << ::testing::PrintToString(t.warnings());
  }
}

// The key kept for a recording goes from the credential store as soon as the service has its
// audio, not at the next run: unless another waiting recording needs it, or the upload failed.
TEST(CompletionTest, AKeptKeyGoesOnceItsRecordingsUploadIsAnswered) {
  struct Case {
    std::string label;
    bool answered;
    bool another_needs_it;
    bool key_stays;
  };
  const std::vector<Case> cases{
      {"answered", true, false, false},
      {"answered, another recording waits under it", true, true, true},
      {"failed", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Completion t(SyncStatus::downloaded);
    // The in-memory store must be in place before the answer or completion runs, as the checks
    // read `secrets` directly.
    auto secrets = std::make_shared<storage::test::MemoryKeptKeys>();
    t.f.state->key_secrets = secrets;
    ASSERT_TRUE(secrets->write("key-1", "AAAAAAAAAAAAAAAA").has_value());
    std::vector<std::string> names{std::string(kCompletedName)};
    if (c.another_needs_it) {
      // This row has no cached file; its status and the key id set below are what make it a
      // recording that still needs the key.
      t.f.insert_row(t.f.key("other.mp3"), SyncStatus::upload_failed);
      names.push_back("other.mp3");
    }
    {
      // The store lock ends with this block. The callbacks below write to the same store, so
      // holding it across block_on would leave them waiting.
      auto store = t.f.state->storage.lock_blocking();
      ASSERT_TRUE(store->add_kept_key_id("key-1").has_value());
      for (const auto& name : names) {
        auto done = store->connection_for_test().execute(
            "UPDATE sync_tracking SET recording_key_id = 'key-1' WHERE device_filename = ?1",
            t.f.key(name).device_filename);
        ASSERT_TRUE(done.has_value()) << done.error().message();
      }
    }
    auto context = t.context();
    if (c.answered) {
      // The callback is a temporary, but it lives to the end of the full expression, so it
      // outlasts the coroutine that block_on runs.
      t.f.rt.block_on(make_audio_answered_callback(context)("sess-5"));
      // Checked before the completion, while the row is still there: the key must go because of
      // the answer, not because the row was deleted. The check after the branch then shows that
      // the completion does not change the result.
      EXPECT_EQ(secrets->entries().contains("key-1"), c.key_stays) << "at the answer";
      t.f.rt.block_on(complete_bulk_task(
          context, engine::TaskOutcome::succeeded(std::string(kCompletedName), "sess-5")));
    } else {
      t.complete(engine::TaskOutcome::failed(std::string(kCompletedName), "upload refused"));
    }
    EXPECT_EQ(secrets->entries().contains("key-1"), c.key_stays);
  }
}

TEST(CompletionTest, AnAnswerForAGoneRowWritesNothing) {
  Completion t(SyncStatus::downloaded);
  {
    auto store = t.f.state->storage.lock_blocking();
    ASSERT_TRUE(store->delete_record(t.f.key(kCompletedName)).has_value());
  }
  auto context = t.context();
  t.f.rt.block_on(make_audio_answered_callback(context)("sess-5"));
  EXPECT_EQ(t.f.status_of(t.f.key(kCompletedName)), "(none)");
  // Readable here because the callback's copy shares this record. It must stay false, or a
  // completion would take the row as marked.
  EXPECT_FALSE(context.upload->written);
  EXPECT_TRUE(t.warnings().empty());
}

TEST(CompletionTest, AfterAFailure) {
  // Both forms matter: without a session the row's session_id must stay empty, and with one it
  // must be kept for the retry.
  for (const auto& session : {std::optional<std::string>{}, std::optional<std::string>("sess-7")}) {
    SCOPED_TRACE(session.value_or("no session"));
    Completion t(SyncStatus::downloaded);
    t.complete(engine::TaskOutcome::failed(std::string(kCompletedName), "upload refused", session));
    EXPECT_FALSE(std::filesystem::exists(t.decrypted));
    EXPECT_TRUE(std::filesystem::exists(t.f.cached(kCompletedName))) << "kept for a retry";
    auto row = t.f.row(t.f.key(kCompletedName));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "upload_failed");
    EXPECT_EQ(row->error_reason, "upload refused");
    EXPECT_EQ(row->session_id, session) << "a retry resumes the session the engine made";
    EXPECT_EQ(t.warnings(),
              std::vector<std::string>{"[bulk_download] Task <redacted>.mp3 failed: upload "
                                       "refused, updating tracking"});
  }
}

TEST(CompletionTest, EveryLineCarriesItsLabel) {
  for (std::string label : {"bulk_download", "live_recovery", "retry_failed"}) {
    SCOPED_TRACE(label);
    // No cached copy, so that the success also logs its delete warning and that line's label is
    // checked too.
    Completion t(SyncStatus::downloaded, false);
    t.complete(engine::TaskOutcome::succeeded(std::string(kCompletedName), "s"), label);
    // The success above has already deleted the row and the decrypted copy, so this failure is
    // labelled correctly even with nothing left to update.
    t.complete(engine::TaskOutcome::failed(std::string(kCompletedName), "x"), label);
    const auto records = t.logs.records();
    // Guards against a loop over too few lines: the success line, the warning for the missing
    // encrypted file and the failure line make three.
    ASSERT_GE(records.size(), 3U);
    for (const auto& r : records)
      EXPECT_TRUE(r.message.starts_with("[" + label + "] ")) << r.message;
  }
}

TEST(CompletionTest, AMissingRowIsNoError) {
  Completion t(SyncStatus::downloaded);
  {
    auto store = t.f.state->storage.lock_blocking();
    ASSERT_TRUE(store->delete_record(t.f.key(kCompletedName)).has_value());
  }
  t.complete(engine::TaskOutcome::succeeded(std::string(kCompletedName), "s"));
  t.complete(engine::TaskOutcome::failed(std::string(kCompletedName), "x"));
  EXPECT_EQ(t.f.status_of(t.f.key(kCompletedName)), "(none)");
  // The success adds no warning, as the cached copy was there to delete, and the failure adds its
  // one line: 0 + 1. A warning about the missing row would make it more.
  EXPECT_EQ(t.warnings().size(), 1U) << "only the task's own failure line";
}

TEST(CompletionTest, TheInFlightKeyIsHeldUntilTheCleanUpEndsOrTheCallbackIsDropped) {
  Completion t(SyncStatus::downloaded);
  const auto key = t.f.key(kCompletedName);
  auto registry = t.f.state->in_flight;
  {
    std::shared_ptr<storage::InFlightClaim> claim = storage::InFlightClaim::take(registry, key);
    // The claim is moved in, so this scope keeps no share of it; a share left here would hold the
    // key after the clean-up.
    auto callback = make_completion_callback(t.context(), std::move(claim));
    EXPECT_TRUE(registry->contains(key));
    // Calling the callback only creates the coroutine; its body starts under block_on. Dropping
    // the callback in between shows that the coroutine keeps the claim and context alive by
    // itself.
    auto running = callback(engine::TaskOutcome::succeeded(std::string(kCompletedName), "s"));
    callback = nullptr;
    EXPECT_TRUE(registry->contains(key)) << "the clean-up has not run yet";
    t.f.rt.block_on(std::move(running));
    EXPECT_FALSE(registry->contains(key));
    EXPECT_EQ(t.f.status_of(key), "(none)");
  }
  {
    // Taking the key again works because the clean-up above released it.
    std::shared_ptr<storage::InFlightClaim> claim = storage::InFlightClaim::take(registry, key);
    auto callback = make_completion_callback(t.context(), std::move(claim));
    EXPECT_TRUE(registry->contains(key));
    callback = nullptr;  // the engine dropped the task without running it
    EXPECT_FALSE(registry->contains(key));
  }
  {
    // The engine holds the callback a moment longer than its clean-up: a retry sent as soon as
    // the row says failed must find the recording free to send.
    Completion failing(SyncStatus::downloaded);
    const auto its_key = failing.f.key(kCompletedName);
    auto its_registry = failing.f.state->in_flight;
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(its_registry, its_key);
    auto callback = make_completion_callback(failing.context(), std::move(claim));
    // Unlike the first block, `callback` is still alive when the key is checked, so the release
    // must come from the clean-up itself and not from the callback's destruction.
    failing.f.rt.block_on(
        callback(engine::TaskOutcome::failed(std::string(kCompletedName), "x")));
    EXPECT_EQ(failing.f.status_of(its_key), "upload_failed");
    EXPECT_FALSE(its_registry->contains(its_key)) << "held by the callback after its clean-up";
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
