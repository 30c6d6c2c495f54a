// One recorder file through the pipeline, on a real store and real encrypted recordings: what
// each outcome leaves in the store, the cache, the temporary folder, on the recorder and in the
// engine's queue, and that the recorder's copy is deleted only after the cached copy is durable
// and its row committed.

#include "app/quorvelle/bulk_download/pipeline.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/quorvelle/bulk_download/dedup.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"
#include "app/quorvelle/storage/kept_keys_for_test.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using test::WholeFileFixture;

constexpr std::string_view kPipelineName = "20250314093005.mp3";

std::expected<PipelineDone, BulkSyncError> run(WholeFileFixture& f, DeviceFileEntry entry,
                                               std::string dir = "RECORD") {
  return f.rt.block_on([&]() -> awaitable<std::expected<PipelineDone, BulkSyncError>> {
    FilePipelineRequest request{
        dir, "usb", entry, 2, 5, std::make_shared<std::atomic<std::uint64_t>>(entry.size)};
    co_return co_await run_file_pipeline(f.ctx, *f.pass, std::move(request));
  });
}

TEST(PipelineTest, WhatEachOutcomeLeavesBehind) {
  const std::string name(kPipelineName);
  const auto& recording = test::encrypted_recording();
  const auto size = recording.size();
  using K = BulkSyncError::Kind;
  struct Case {
    std::string label;
    std::function<void(WholeFileFixture&)> setup;
    DeviceFileEntry entry;
    std::optional<K> error;  // none: the pipeline got to the engine's queue
    std::string status;
    bool cached;
    bool delete_sent;
    std::size_t queued;
  };
  const std::vector<Case> cases{
      {"success",
       [&](auto& f) { f.on_recorder(name); },
       {name, size},
       {},
       "downloaded",
       true,
       true,
       1},
      {"download fails",
       [&](auto& f) {
         tavio::testing::FakeDownload d;
         d.error = TransferError::interrupted("link lost");
         f.transfer->script_download("RECORD", name, d);
       },
       {name, size},
       K::transfer,
       "(none)",
       true,
       false,
       0},
      {"empty file",
       [&](auto& f) { f.on_recorder(name, {}); },
       {name, size},
       K::transfer,
       "(none)",
       false,
       false,
       0},
      {"short file",
       [&](auto& f) {
         f.on_recorder(name, std::vector<std::uint8_t>(recording.begin(), recording.end() - 32));
       },
       {name, size},
       K::transfer,
       "(none)",
       false,
       false,
       0},
      {"decryption fails",
       [&](auto& f) { f.on_recorder(name, std::vector<std::uint8_t>(4096, 0x5a)); },
       {name, 4096},
       K::decryption_failed,
       "(none)",
       false,
       false,
       0},
      {"insert fails",
       [&](auto& f) {
         f.on_recorder(name);
         f.insert_row(f.key(name), storage::SyncStatus::completed);
       },
       {name, size},
       K::database,
       "completed",
       true,
       false,
       0},
      {"device delete fails",
       [&](auto& f) {
         f.on_recorder(name);
         f.transfer->set_delete_result("RECORD", name,
                                       std::unexpected(TransferError::delete_failed("busy")));
       },
       {name, size},
       {},
       "device_delete_failed",
       true,
       true,
       1},
      {"engine refuses",
       [&](auto& f) {
         f.on_recorder(name);
         f.engine.close();
       },
       {name, size},
       {},
       "upload_failed",
       true,
       true,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    c.setup(f);
    auto result = run(f, c.entry);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), *c.error) << result.error().display();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().display();
    }
    EXPECT_EQ(f.status_of(f.key(name)), c.status);
    EXPECT_EQ(std::filesystem::exists(f.cached(name)), c.cached);
    EXPECT_EQ(!f.deletes().empty(), c.delete_sent);
    auto queued = f.engine.take();
    ASSERT_EQ(queued.size(), c.queued);
    const auto decrypted = f.temp_root() / "RECORD" / name;
    EXPECT_EQ(std::filesystem::exists(decrypted), c.queued == 1)
        << "the decrypted copy belongs to the task, or is gone";
    if (c.queued == 1) {
      EXPECT_EQ(queued[0].task_id, name);
      EXPECT_EQ(queued[0].audio_path, decrypted);
      EXPECT_EQ(queued[0].recording_timestamp, "2025-03-14T09:30:05");
      EXPECT_FALSE(queued[0].is_recovery);
      EXPECT_FALSE(queued[0].existing_session_id);
      EXPECT_TRUE(f.state->in_flight->contains(f.key(name)));
    } else {
      EXPECT_EQ(f.state->in_flight->size(), 0U) << "nothing holds a recording without a task";
    }
  }
}

TEST(PipelineTest, RowAndEventsOfASuccessAndOfAFailedDelete) {
  const std::string name(kPipelineName);
  for (const bool delete_fails : {false, true}) {
    SCOPED_TRACE(delete_fails ? "delete fails" : "delete succeeds");
    WholeFileFixture f;
    f.on_recorder(name);
    if (delete_fails) {
      f.transfer->set_delete_result("RECORD", name,
                                    std::unexpected(TransferError::delete_failed("busy")));
    }
    auto result = run(f, {name, 0});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->submitted);
    auto row = f.row(f.key(name));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->device_directory, "RECORD");
    EXPECT_EQ(row->local_encrypted_path, f.cached(name).string());
    EXPECT_EQ(row->recording_timestamp, "2025-03-14T09:30:05");
    EXPECT_EQ(row->file_size_bytes, static_cast<std::int64_t>(test::encrypted_recording().size()));
    EXPECT_EQ(row->error_reason,
              delete_fails ? std::optional<std::string>("Delete failed: busy") : std::nullopt);
    const std::string deleted = delete_fails ? "false" : "true";
    EXPECT_EQ(
        f.events.named("bulk_download:file_downloaded"),
        std::vector<std::string>{
            R"({"deviceFilename":"20250314093005.mp3","fileSizeBytes":)" +
            std::to_string(test::encrypted_recording().size()) + R"(,"deviceFileDeleted":)" +
            deleted + R"(,"recordingTimestamp":"2025-03-14T09:30:05","transferMethod":"usb"})"});
  }
}

TEST(PipelineTest, UnsafeNamesAreRefusedBeforeAnythingIsMade) {
  for (const std::string& name :
       std::vector<std::string>{"..", "a/b.mp3", "a\\b.mp3", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    WholeFileFixture f;
    auto result = run(f, {name, 10});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().display().starts_with(
        "Transfer error: Unsafe device filename rejected: " + name + " \u2014 "))
        << result.error().display();
    EXPECT_FALSE(std::filesystem::exists(f.cache_dir())) << "no folder made";
    EXPECT_TRUE(f.transfer->calls().empty());
  }
}

TEST(PipelineTest, RefusedSubmissionKeepsTheRecordingForARetry) {
  WholeFileFixture f;
  const std::string name(kPipelineName);
  f.on_recorder(name);
  f.engine.close();
  auto result = run(f, {name, 0});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->submitted);
  EXPECT_EQ(result->submit_error, "Engine channel closed");
  auto row = f.row(f.key(name));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "upload_failed");
  EXPECT_EQ(row->error_reason, "Engine channel closed");
  EXPECT_TRUE(std::filesystem::exists(f.cached(name)));
}

TEST(PipelineTest, ACancelWhileWaitingForTheEnginesQueueKeepsTheRecording) {
  WholeFileFixture f;
  const std::string name(kPipelineName);
  test::EngineStub full(1);
  f.ctx.engine = full.handle;
  ASSERT_TRUE(full.handle.tasks.try_send(engine::SessionTask{}).has_value());
  f.on_recorder(name);
  f.rt.spawn_detached(
      [](runtime::CancellationToken t) -> awaitable<void> {
        co_await runtime::sleep(std::chrono::seconds(3));
        t.cancel();
      }(f.pass->cancel_token),
      "cancel");
  auto result = run(f, {name, 0});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->submitted);
  EXPECT_EQ(result->submit_error, "Submission cancelled");
  EXPECT_EQ(f.status_of(f.key(name)), "upload_failed");
  EXPECT_TRUE(std::filesystem::exists(f.cached(name)));
  EXPECT_EQ(full.take().size(), 1U) << "only the task that was there";
  EXPECT_EQ(f.state->in_flight->size(), 0U);
}

// Sees, at the moment the recorder is asked to delete, what a power cut would leave.
class WitnessTransfer final : public DeviceFileTransfer {
 public:
  WitnessTransfer(std::shared_ptr<tavio::testing::FakeTransfer> inner,
                  std::function<void()> at_delete)
      : inner_(std::move(inner)), at_delete_(std::move(at_delete)) {}
  TransferResult<std::vector<std::string>> list_dirs() override { return inner_->list_dirs(); }
  TransferResult<std::vector<DeviceFileEntry>> list_files(std::string dir) override {
    return inner_->list_files(std::move(dir));
  }
  TransferResult<void> download_file(std::string dir, std::string name,
                                     std::filesystem::path destination, ProgressSender progress,
                                     std::uint64_t expected_size) override {
    return inner_->download_file(std::move(dir), std::move(name), std::move(destination),
                                 std::move(progress), expected_size);
  }
  TransferResult<void> delete_file(std::string dir, std::string name) override {
    at_delete_();
    return inner_->delete_file(std::move(dir), std::move(name));
  }
  const TransferConfig& config() const override { return inner_->config(); }

 private:
  std::shared_ptr<tavio::testing::FakeTransfer> inner_;
  std::function<void()> at_delete_;
};

TEST(PipelineTest, TheRecorderCopyIsDeletedOnlyAfterTheCachedCopyIsDurableAndRecorded) {
  const std::string name(kPipelineName);
  {
    WholeFileFixture f;
    f.on_recorder(name);
    std::vector<std::string> flushed;
    f.ctx.flush_to_disk =
        [&](const std::filesystem::path& path) -> std::expected<void, std::error_code> {
      flushed.push_back(path.string());
      return flush_file_and_folder(path);
    };
    std::optional<std::string> status_at_delete;
    std::vector<std::string> flushed_at_delete;
    f.pass->transfer = std::make_shared<WitnessTransfer>(f.transfer, [&] {
      // The store as another connection would see it: committed, not merely written.
      auto other = storage::SyncStorage::open(f.dir.path() / "sync_tracking.db");
      ASSERT_TRUE(other.has_value());
      auto found = other->storage.get_record(f.key(name));
      ASSERT_TRUE(found.has_value());
      status_at_delete = *found ? std::optional((*found)->status + ": " +
                                                (*found)->error_reason.value_or(""))
                                : std::nullopt;
      flushed_at_delete = flushed;
    });
    ASSERT_TRUE(run(f, {name, 0}).has_value());
    // Recorded, and saying the recorder's copy is not deleted yet: an end before the delete
    // leaves no row that claims it is.
    EXPECT_EQ(status_at_delete,
              "device_delete_failed: " + std::string(storage::kRecorderCopyNotYetDeleted));
    EXPECT_EQ(f.status_of(f.key(name)), "downloaded") << "once the recorder let it go";
    EXPECT_EQ(flushed_at_delete, std::vector<std::string>{f.cached(name).string()});
  }
  {
    WholeFileFixture f;
    f.on_recorder(name);
    f.ctx.flush_to_disk = [](const std::filesystem::path&) -> std::expected<void, std::error_code> {
      return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    };
    auto result = run(f, {name, 0});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), BulkSyncError::Kind::io);
    EXPECT_TRUE(f.deletes().empty()) << "the recorder keeps its copy";
    EXPECT_EQ(f.status_of(f.key(name)), "(none)");
    EXPECT_TRUE(f.engine.take().empty());
  }
}

TEST(PipelineTest, SameNameInTwoFoldersGetsTwoRowsAndTwoCopies) {
  WholeFileFixture f;
  const std::string name(kPipelineName);
  f.on_recorder(name, test::encrypted_recording(), "A");
  f.on_recorder(name, test::encrypted_recording(), "B");
  ASSERT_TRUE(run(f, {name, 0}, "A").has_value());
  ASSERT_TRUE(run(f, {name, 0}, "B").has_value());
  EXPECT_EQ(f.status_of(f.key(name, "A")), "downloaded");
  EXPECT_EQ(f.status_of(f.key(name, "B")), "downloaded");
  EXPECT_TRUE(std::filesystem::exists(f.cached(name, "A")));
  EXPECT_TRUE(std::filesystem::exists(f.cached(name, "B")));
  auto queued = f.engine.take();
  ASSERT_EQ(queued.size(), 2U);
  EXPECT_NE(queued[0].audio_path, queued[1].audio_path);
  EXPECT_EQ(f.events.named("bulk_download:file_downloaded").size(), 2U);
}

}  // namespace
}  // namespace tavio::app::quorvelle

namespace tavio::app::quorvelle {
namespace {

// The recorder's copy leaves only once what its cached copy needs to be sent again after a
// forget, its key, is kept; otherwise it leaves after the upload.
TEST(PipelineTest, ARecordingWhoseKeyCannotBeKeptStaysOnTheRecorderUntilItIsUploaded) {
  const std::string name(kPipelineName);
  const auto size = test::encrypted_recording().size();
  struct Case {
    std::string label;
    bool writes;
    bool reads;
    bool deleted_at_once;
  };
  const std::vector<Case> cases{
      {"the key is kept", true, true, true},
      {"the key store refuses the write", false, true, false},
      {"the key store refuses everything", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WholeFileFixture f;
    auto keys = std::make_shared<storage::test::MemoryKeptKeys>();
    keys->refuse_writes = !c.writes;
    keys->refuse_reads = !c.reads;
    f.state->key_secrets = keys;
    f.on_recorder(name);
    ASSERT_TRUE(run(f, {name, size}).has_value());
    const auto key = f.key(name, "RECORD");
    EXPECT_EQ(f.deletes().size(), c.deleted_at_once ? 1U : 0U);
    const auto row = f.row(key);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->recording_key_id.has_value(), c.deleted_at_once);
    EXPECT_EQ(row->status, c.deleted_at_once ? "downloaded" : "device_delete_failed");
    if (!c.deleted_at_once) {
      EXPECT_EQ(row->error_reason, std::string(kKeyNotKept));
    }
    EXPECT_EQ(f.events.named("bulk_download:file_downloaded").size(), 1U);
    EXPECT_NE(
        f.events.named("bulk_download:file_downloaded")[0].find(
            c.deleted_at_once ? R"("deviceFileDeleted":true)" : R"("deviceFileDeleted":false)"),
        std::string::npos);

    auto queued = f.engine.take();
    ASSERT_EQ(queued.size(), 1U);
    // As the engine does: the service's answer, then the completion.
    f.rt.block_on(queued[0].audio_answered("sess-1"));
    f.rt.block_on(queued[0].on_complete(engine::TaskOutcome::succeeded(name, "sess-1")));
    queued.clear();
    if (c.deleted_at_once) {
      EXPECT_EQ(f.status_of(key), "(none)");
      continue;
    }
    // Uploaded: the next pass finds the recording on the recorder and lets it go.
    EXPECT_EQ(f.status_of(key), "device_delete_failed");
    f.on_recorder(name);
    const auto settled = f.rt.block_on([&]() -> awaitable<FileOutcome> {
      co_return co_await dedup_tracked_file(f.ctx, *f.pass, f.file(name, size, "RECORD"), 0, 1);
    });
    EXPECT_EQ(settled, FileOutcome::Skipped);
    EXPECT_EQ(f.deletes().size(), 1U);
    EXPECT_EQ(f.status_of(key), "(none)");
    EXPECT_TRUE(f.engine.take().empty()) << "uploaded once";
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
