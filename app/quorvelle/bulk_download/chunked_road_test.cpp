// A chunked session from the recorder to the engine and back: retrieval, the key decided on the
// first chunk, the hand-off with its attach forms, the completion, and the per-session decisions
// the store drives.

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "app/quorvelle/bulk_download/chunked_session_sync.h"
#include "app/quorvelle/bulk_download/chunked_test_support.h"

namespace tavio::app::quorvelle::test {
namespace {

using boost::asio::awaitable;
using OutcomeKind = ChunkedSessionOutcome::Kind;

// The fixture's engine keeps the submitted tasks, so a test can look at the state between hand-off
// and completion and decides itself when a task completes and with what outcome.
class ChunkedRoadTest : public ChunkedFixture, public ::testing::Test {
 protected:
  ChunkedSessionOutcome sync(std::string date = std::string(kDate),
                             std::string sess = std::string(kSess)) {
    auto context = chunked();
    // block_on returns after the coroutine has ended, so the lambda may refer to this function's
    // locals.
    return rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, date, sess, 1, 1);
    });
  }
  // Taking empties the queue, so a later call shows just the tasks queued since; tests that sync
  // twice count on this.
  std::vector<engine::SessionTask> tasks() { return engine.take(); }
  // Plays the engine's part of reporting a result. Without this call a handed-over session stays
  // at upload_pending and on the recorder.
  void complete(engine::SessionTask& task, engine::TaskOutcome outcome) {
    rt.block_on([&]() -> awaitable<void> { co_await task.on_complete(std::move(outcome)); });
  }
};

TEST_F(ChunkedRoadTest, SessionIsFetchedInChunkOrderDecryptedAndHandedOver) {
  tavio::testing::LogCapture logs;
  // The listing names chunk 2 before chunk 1, so the order asserted below cannot come from the
  // listing.
  session_on_recorder(std::string(kDate), std::string(kSess),
                      {{"000002.mp3.enc", 1}, {"000001.mp3.enc", 0}});
  EXPECT_EQ(sync(), ChunkedSessionOutcome::processed());

  auto queued = tasks();
  ASSERT_EQ(queued.size(), 1u);
  auto& task = queued[0];
  EXPECT_EQ(task.task_id, "sess_20250131_142500.mp3");
  EXPECT_EQ(task.audio_path, chunks_dir());
  // Derived from the session id: 20250131_142500 gives 2025-01-31T14:25:00 with no zone in it. The
  // zone travels in the task's own timezone field.
  EXPECT_EQ(task.recording_timestamp, "2025-01-31T14:25:00");
  EXPECT_FALSE(task.existing_session_id.has_value());
  EXPECT_FALSE(task.existing_recording_id.has_value());
  ASSERT_TRUE(task.chunks.has_value());
  ASSERT_EQ(task.chunks->size(), 2u);
  const auto& first = (*task.chunks)[0];
  const auto& last = (*task.chunks)[1];
  EXPECT_EQ(first.path, chunks_dir() / "000001.mp3");
  EXPECT_EQ(first.index, 1u);
  // The first chunk gets kDefaultChunkDurationSecs, while the last must measure between 0.45 and
  // 0.75 seconds.
  EXPECT_EQ(first.duration, 45.0F);
  EXPECT_EQ(last.path, chunks_dir() / "000002.mp3");
  EXPECT_EQ(last.index, 2u);
  EXPECT_NEAR(last.duration, 0.6F, 0.15F) << "the last chunk's time is measured";
  for (int which : {0, 1}) {
    std::ifstream in((*task.chunks)[static_cast<std::size_t>(which)].path, std::ios::binary);
    // The files must hold the decrypted audio byte for byte, under names that have lost their .enc
    // ending.
    std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, plain_chunk(which)) << "chunk " << which;
  }

  // Read before the completion, which removes the row.
  const auto r = row(session_key());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, "upload_pending");
  EXPECT_EQ(r->device_directory, std::string(kDate));
  EXPECT_EQ(r->local_encrypted_path, "");
  // The size is the sum of the decrypted chunks, not of the encrypted bytes read over the link.
  EXPECT_EQ(r->file_size_bytes,
            static_cast<std::int64_t>(plain_chunk(0).size() + plain_chunk(1).size()));
  EXPECT_EQ(r->recording_timestamp, "2025-01-31T14:25:00");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  for (const auto& payload : events.named(kProgressEvent)) {
    const auto json = nlohmann::json::parse(payload);
    EXPECT_EQ(json["currentFileName"], "sess_20250131_142500.mp3");
    EXPECT_EQ(json["transferMethod"], "usb");
    progress.emplace_back(json["bytesTransferred"], json["bytesTotal"]);
  }
  // For a chunked session the byte fields of the progress event carry chunk counts: 0 of 2 at the
  // start, then one step more for each chunk.
  EXPECT_EQ(progress,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {2, 2}}));
  const auto downloaded = events.named(kFileDownloadedEvent);
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(downloaded[0])["deviceFileDeleted"], false);
  EXPECT_TRUE(session_deletes().empty()) << "nothing leaves the recorder before the upload";
  EXPECT_TRUE(logs.contains("[bulk_download/chunked] 2025-01-31/20250131_142500: 2 chunks, "));

  // A successful upload settles everything the hand-off left open: one D_SESS goes to the
  // recorder, and the row and the chunk folder are gone afterwards.
  complete(task, engine::TaskOutcome::succeeded(task.task_id, "srv-1"));
  EXPECT_EQ(session_deletes(),
            std::vector<std::string>{"delete_session 2025-01-31/20250131_142500"});
  EXPECT_FALSE(row(session_key()).has_value());
  EXPECT_FALSE(std::filesystem::exists(chunks_dir()));
  EXPECT_TRUE(logs.contains(
      "[bulk_download/chunked] D_SESS 2025-01-31/20250131_142500 succeeded post-upload (session "
      "srv-1)"));
}

TEST_F(ChunkedRoadTest, PlainChunksUnreadableNamesAndASingleChunk) {
  // A plain chunk is written as it came; a name without six digits takes its position.
  session_on_recorder(std::string(kDate), std::string(kSess),
                      {{"000001.mp3", 0},
                       {"000002.mp3", 1},
                       {"000003.mp3", 1},
                       {"000004.mp3", 1},
                       {"tail.mp3", 2}});
  EXPECT_EQ(sync(), ChunkedSessionOutcome::processed());
  auto queued = tasks();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_EQ(queued[0].chunks->size(), 5u);
  // tail.mp3 is the fifth chunk and has no number to read, so its index is its position counted
  // from 0, which is 4. The file keeps its own name.
  EXPECT_EQ((*queued[0].chunks)[4].index, 4u);
  EXPECT_EQ((*queued[0].chunks)[4].path, chunks_dir() / "tail.mp3");

  session_on_recorder(std::string(kDate), "20250131_150000", {{"000001.mp3.enc", 2}});
  EXPECT_EQ(sync(std::string(kDate), "20250131_150000"), ChunkedSessionOutcome::processed());
  queued = tasks();
  ASSERT_EQ(queued.size(), 1u);
  // The only chunk is also the last one, so it is measured, and 0.25 to 0.55 seconds pass, instead
  // of getting the 45-second default.
  EXPECT_NEAR((*queued[0].chunks)[0].duration, 0.4F, 0.15F) << "a single chunk is measured";
}

TEST_F(ChunkedRoadTest, KeyIsDecidedOnTheFirstChunk) {
  // stored_under is the code the recorder's chunks are encrypted with. recording_key replaces the
  // key in the context, while the fall-back key stays as the fixture sets it.
  struct Case {
    std::string name;
    std::string_view stored_under;
    std::optional<RecordingKey> recording_key;
    bool processed;
  };
  // The processed cases must come first, because the event count checked in the failing ones adds
  // up over the whole loop: three processed sessions give three events, and a failing case may not
  // add one.
  const std::vector<Case> cases = {
      {"recording key", kBindingCode, binding_key(), true},
      {"fall-back after a key that is not the recorder's", kFallbackCode, binding_key(), true},
      {"fall-back without a recording key", kFallbackCode, std::nullopt, true},
      {"no candidate gives audio", "Xx0Wrong0Code0Xx", binding_key(), false},
      {"a stored key that is not the recorder's, no fall-back either", "Xx0Wrong0Code0Xx",
       key_of("Zz9Other9Code9Zz"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case its own six-digit time, 110000, 110001 and so on, so no case meets the row
    // or folder of another.
    const std::string sess = "20250131_1" + std::to_string(10000 + n++);
    session_on_recorder(std::string(kDate), sess, {{"000001.mp3.enc", 0}, {"000002.mp3.enc", 1}},
                        c.stored_under);
    auto context = chunked();
    context.recording_key = c.recording_key;
    // The read counter runs on from case to case, so the failing cases check the difference.
    const int reads_before = link->reads;
    const auto outcome = rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
      co_return co_await sync_chunked_session(context, std::string(kDate), sess, 1, 1);
    });
    auto queued = tasks();
    if (c.processed) {
      EXPECT_EQ(outcome, ChunkedSessionOutcome::processed());
      ASSERT_EQ(queued.size(), 1u);
      std::ifstream in((*queued[0].chunks)[1].path, std::ios::binary);
      std::vector<std::uint8_t> second((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(second, plain_chunk(1)) << "the first chunk's key serves the later ones";
      continue;
    }
    EXPECT_EQ(outcome, ChunkedSessionOutcome::failed("QUORVELLE_CHUNK_DECRYPT_FAILED"));
    // One read means that neither the other two attempts allowed by kMaxChunkAttempts nor the
    // second chunk was tried.
    EXPECT_EQ(link->reads - reads_before, 1) << "a key that gives no audio is not retried";
    EXPECT_TRUE(queued.empty());
    // The row is inserted by the hand-off, which a session without a working key does not reach.
    EXPECT_FALSE(row(session_key(kDate, sess)).has_value());
    EXPECT_FALSE(std::filesystem::exists(chunks_dir(sess)));
    EXPECT_TRUE(events.named(kFileDownloadedEvent).size() == 3u);  // only the processed ones
  }
  EXPECT_TRUE(session_deletes().empty());
}

TEST_F(ChunkedRoadTest, ChunkAttemptsRetryWithGrowingPausesAndGiveUpAfterThree) {
  tavio::testing::LogCapture logs;
  session_on_recorder(std::string(kDate), std::string(kSess),
                      {{"000001.mp3.enc", 0}, {"000002.mp3.enc", 1}});
  // Two failing reads use up attempts 1 and 2; attempt 3, the last that kMaxChunkAttempts allows,
  // succeeds.
  link->read_failures["000002.mp3.enc"] = 2;
  // The time comes from the runtime's own clock. The comparison below is exact, so nothing but the
  // two pauses may take time on it: 250 + 500 = 750 ms.
  const auto begun =
      rt.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
  EXPECT_EQ(sync(), ChunkedSessionOutcome::processed());
  const auto took =
      rt.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); }) - begun;
  EXPECT_EQ(took, 750ms) << "250 ms after attempt 1, 500 ms after attempt 2";
  EXPECT_TRUE(logs.contains(
      "[bulk_download/chunked] chunk 2025-01-31/20250131_142500/<redacted>.enc failed on attempt "
      "1/3: Failed(\"Transfer interrupted: link hiccup\"); retrying"));
  EXPECT_TRUE(logs.contains("<redacted>.enc failed on attempt 2/3: Failed("));
  EXPECT_FALSE(logs.contains("failed on attempt 3/3"));
  EXPECT_EQ(tasks().size(), 1u);

  // Three failures: the session fails with the third text; nothing is left behind.
  session_on_recorder(std::string(kDate), "20250131_160000",
                      {{"000001.mp3.enc", 0}, {"000002.mp3.enc", 1}});
  // One failure more than before uses up all three attempts, so the whole session fails although
  // its first chunk can be read.
  link->read_failures["000002.mp3.enc"] = 3;
  const auto failed = sync(std::string(kDate), "20250131_160000");
  EXPECT_EQ(failed.kind, OutcomeKind::Failed);
  EXPECT_NE(failed.text.find("link hiccup"), std::string::npos) << failed.text;
  EXPECT_FALSE(std::filesystem::exists(chunks_dir("20250131_160000")));
  // A failed retrieval leaves no row, so the store does not show that the session was ever tried.
  EXPECT_FALSE(row(session_key(kDate, "20250131_160000")).has_value());
  EXPECT_TRUE(tasks().empty());
}

TEST_F(ChunkedRoadTest, StopBetweenChunksRemovesTheFolder) {
  session_on_recorder(std::string(kDate), std::string(kSess),
                      {{"000001.mp3.enc", 0}, {"000002.mp3.enc", 1}, {"000003.mp3.enc", 2}});
  // The stop comes while chunk 2 is read: chunk 2 completes, then the session ends.
  link->read_failures["000002.mp3.enc"] = 1;
  auto context = chunked();
  const auto outcome = rt.block_on([&]() -> awaitable<ChunkedSessionOutcome> {
    auto stopper = runtime::Runtime::current()->spawn([this]() -> awaitable<void> {
      // The first pause lasts 250 ms, so a stop at 100 ms falls inside it, after attempt 1 has
      // failed and before attempt 2 begins.
      co_await runtime::sleep(100ms);  // during the pause after chunk 2's first attempt
      cancel.cancel();
    });
    co_return co_await sync_chunked_session(context, std::string(kDate), std::string(kSess), 1, 1);
  });
  // A stop counts as skipped, not as failed. With no folder, task or row left behind, a later run
  // starts the session afresh.
  EXPECT_EQ(outcome, ChunkedSessionOutcome::skipped("cancelled"));
  EXPECT_FALSE(std::filesystem::exists(chunks_dir()));
  EXPECT_TRUE(tasks().empty());
  EXPECT_FALSE(row(session_key()).has_value());
}

TEST_F(ChunkedRoadTest, LeftoverChunkFolderIsReplaced) {
  std::filesystem::create_directories(chunks_dir());
  // The stream is a temporary that closes at the end of this statement, so the file is on disk
  // before the sync. The task's audio_path is the folder as a whole, which is why a chunk from an
  // earlier run must not remain in it.
  std::ofstream(chunks_dir() / "000009.mp3") << "stale";
  session_on_recorder(std::string(kDate), std::string(kSess), {{"000001.mp3.enc", 0}});
  EXPECT_EQ(sync(), ChunkedSessionOutcome::processed());
  EXPECT_FALSE(std::filesystem::exists(chunks_dir() / "000009.mp3"));
  EXPECT_TRUE(std::filesystem::exists(chunks_dir() / "000001.mp3"));
}

TEST_F(ChunkedRoadTest, EmptyOrUnlistableSessionsStayOnTheRecorder) {
  transfer->set_chunks(std::string(kDate), std::string(kSess), std::vector<ChunkEntry>{});
  EXPECT_EQ(sync(), ChunkedSessionOutcome::skipped("zero_chunks_reported"));
  // Even the parent folder is missing, which shows that the check for zero chunks comes before any
  // folder is made.
  EXPECT_FALSE(std::filesystem::exists(chunks_dir().parent_path()));
  transfer->set_chunks(std::string(kDate), std::string(kSess),
                       std::unexpected(TransferError::not_connected()));
  // A listing that fails is not taken for an empty one: the outcome is Failed, where the empty
  // list above gave a skip.
  EXPECT_EQ(sync().kind, OutcomeKind::Failed);
  EXPECT_FALSE(row(session_key()).has_value());
  // A session id that would leave its folder is refused before anything is done.
  const auto refused = sync(std::string(kDate), "../x");
  EXPECT_EQ(refused.kind, OutcomeKind::Failed);
  EXPECT_NE(refused.text.find("Unsafe device filename rejected"), std::string::npos);
  // Covers all three cases above: an empty listing, a failed listing and a refused id must not
  // cost the recorder a session.
  EXPECT_TRUE(session_deletes().empty());
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
