// A chunked session over the emulated recorder's Bluetooth LE link: the real chunk exchange with
// its CRC, the key decided on the first chunk, the hand-off, and D_SESS after the upload (at most
// 30 s); and the listing probe that sends a recorder without chunked sessions down the
// whole-file road.

#include <gtest/gtest.h>

#include <fstream>

#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "app/quorvelle/bulk_download/chunked_discovery.h"
#include "app/quorvelle/bulk_download/chunked_session_sync.h"
#include "app/quorvelle/bulk_download/whole_file_test_support.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"
#include "testing/recorder/recorder_audio.h"

namespace tavio::app::quorvelle::test {
namespace {

using boost::asio::awaitable;
using tavio::testing::recorder::RecorderDescription;

class BleChunkedSessionTest : public tavio::quorvelle::ble::SimLinkFixture {
 protected:
  RunFixture store_;
  EngineStub engine_;

  std::shared_ptr<tavio::quorvelle::SyncManager> link(RecorderDescription description) {
    start(std::move(description));
    return rt_.block_on([this]() -> awaitable<std::shared_ptr<tavio::quorvelle::SyncManager>> {
      auto connected = co_await connect();
      if (!connected) {
        ADD_FAILURE() << connected.error().display();
        co_return nullptr;
      }
      auto transport = std::make_shared<tavio::quorvelle::ble::BleTransport>(
          tavio::quorvelle::ble::BleTransport::winrt(connected->transport));
      auto manager = tavio::quorvelle::SyncManager::create(transport);
      co_return manager ? *manager : nullptr;
    });
  }
  ChunkedPathContext context(std::shared_ptr<tavio::quorvelle::SyncManager> manager) {
    return ChunkedPathContext{store_.events.sink(),
                              store_.state,
                              engine_.handle,
                              "user-1",
                              "QV-1",
                              store_.dir.path(),
                              binding_key(),
                              std::nullopt,
                              runtime::CancellationToken{},
                              "ble",
                              ChunkSource::ble(std::move(manager))};
  }
};

TEST_F(BleChunkedSessionTest, SessionCrossesTheLinkAndLeavesTheRecorderAfterItsUpload) {
  auto first = tavio::testing::recorder::make_mp3(0.3, 440);
  auto second = tavio::testing::recorder::make_mp3(0.5, 440);
  ASSERT_TRUE(first && second);
  RecorderDescription description;
  description.sessions.push_back(
      {"2025-01-31",
       "20250131_142500",
       {{"000001.mp3.enc", tavio::testing::recorder::encrypt_recording(*first, kBindingCode)},
        {"000002.mp3.enc", tavio::testing::recorder::encrypt_recording(*second, kBindingCode)}}});
  auto manager = link(std::move(description));
  ASSERT_NE(manager, nullptr);
  const auto ctx = context(manager);

  const auto outcome = rt_.block_on([&]() -> awaitable<ChunkedPathOutcome> {
    std::vector<std::string> dirs{"RECORD", "2025-01-31"};
    co_return co_await run_chunked_path(std::move(dirs), ctx);
  });
  EXPECT_FALSE(outcome.legacy_fallthrough);
  EXPECT_EQ(outcome.downloaded, 1u);
  auto queued = engine_.take();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_EQ(queued[0].chunks->size(), 2u);
  std::ifstream in((*queued[0].chunks)[1].path, std::ios::binary);
  std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, *second);

  rt_.block_on([&]() -> awaitable<void> {
    co_await queued[0].on_complete(engine::TaskOutcome::succeeded(queued[0].task_id, "srv-1"));
  });
  const auto key = storage::SyncTrackingKey::for_device_file("user-1", "QV-1", "2025-01-31",
                                                             "sess_20250131_142500.mp3");
  auto store = store_.state->storage.lock_blocking();
  auto row = store->get_record(key);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value()) << "the recorder accepted D_SESS";
  store.unlock();

  // The session is gone from the recorder: a second listing finds no session, and whatever the
  // recorder still holds can only be whole files.
  const auto again = rt_.block_on([&]() -> awaitable<ChunkedPathOutcome> {
    std::vector<std::string> dirs{"2025-01-31"};
    co_return co_await run_chunked_path(std::move(dirs), ctx);
  });
  EXPECT_TRUE(again.legacy_fallthrough);
  EXPECT_EQ(again.downloaded + again.skipped + again.failed, 0u);
}

// The first LIST_SESS is the probe of the chunked protocol: when it fails, the recorder is read as
// whole files in the same pass and no further day folder is asked; a later failure only loses
// its own day folder.
TEST_F(BleChunkedSessionTest, FailedFirstListingSendsTheRecorderDownTheWholeFileRoad) {
  using tavio::testing::recorder::CommandRule;
  struct Case {
    std::string name;
    std::vector<std::string> dirs;
    std::optional<std::string> silent_day;  // its LIST_SESS gets no answer
    bool fallthrough;
    std::optional<std::string> reason;
    std::string logged;
    std::vector<std::string> listed;  // the days asked for, in order
  };
  const std::vector<Case> cases = {
      {"the first day does not answer",
       {"2025-01-30", "2025-01-31"},
       "2025-01-30",
       true,
       std::nullopt,
       "[bulk_download/chunked] LIST_SESS(2025-01-30) probe failed — assuming legacy firmware, "
       "falling back to LIST_DIRS path: CHUNKED_LIST_SESSIONS_TIMEOUT",
       {"2025-01-30"}},
      {"the first day answers empty, the second not at all: no session, whole files then",
       {"2025-01-30", "2025-01-31"},
       "2025-01-31",
       true,
       std::nullopt,
       "[bulk_download/chunked] list_sessions(2025-01-31) failed: CHUNKED_LIST_SESSIONS_TIMEOUT",
       {"2025-01-30", "2025-01-31"}},
      {"a folder that is no day, then a silent day",
       {"RECORD", "2025-01-31"},
       "2025-01-31",
       true,
       std::nullopt,
       "[bulk_download/chunked] LIST_SESS(2025-01-31) probe failed",
       {"2025-01-31"}},
      {"no day folder at all",
       {"RECORD", "System"},
       std::nullopt,
       true,
       std::nullopt,
       "[bulk_download/chunked] No valid YYYY-MM-DD directories among 2 entries — falling back "
       "to legacy path",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (emulator_) sim_.remove_peripheral(std::string(tavio::quorvelle::ble::kRecorderId));
    RecorderDescription description;
    auto manager = link(std::move(description));
    ASSERT_NE(manager, nullptr);
    if (c.silent_day) {
      emulator_->on_command(CommandRule::when("APP&LIST_SESS&" + *c.silent_day).silent());
    }
    const auto ctx = context(manager);
    const auto outcome = rt_.block_on([&]() -> awaitable<ChunkedPathOutcome> {
      co_return co_await run_chunked_path(c.dirs, ctx);
    });
    EXPECT_EQ(outcome.legacy_fallthrough, c.fallthrough);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(mentions(c.logged), 1u) << c.logged;
    std::vector<std::string> listed;
    for (const auto& command : emulator_->commands()) {
      if (command.starts_with("APP&LIST_SESS&")) listed.push_back(command.substr(14));
    }
    EXPECT_EQ(listed, c.listed);
    if (c.dirs.front() == "RECORD") {
      EXPECT_EQ(mentions("[bulk_download/chunked] Skipping non-date directory 'RECORD'"), 1u);
    }
    logs_.clear();
  }
}

// After an upload the recorder gets 30 s to confirm D_SESS; without an answer the row waits in
// device_delete_failed with the timeout's code for the next run, the live row it was attached to
// is cleared and the chunks are removed.
TEST_F(BleChunkedSessionTest, UnansweredDeleteAfterTheUploadLeavesADeleteRetry) {
  using tavio::testing::recorder::CommandRule;
  RecorderDescription description;
  description.sessions.push_back({"2025-01-31", "20250131_142500", {}});
  auto manager = link(std::move(description));
  ASSERT_NE(manager, nullptr);
  emulator_->on_command(CommandRule::when("APP&D_SESS&").silent());
  const auto key = storage::SyncTrackingKey::for_device_file("user-1", "QV-1", "2025-01-31",
                                                             "sess_20250131_142500.mp3");
  const storage::SyncTrackingKey live{"user-1", "QV-1", "sess_live.mp3"};
  {
    auto store = store_.state->storage.lock_blocking();
    ASSERT_TRUE(store
                    ->insert_bulk_sync_record(key, "2025-01-31", "",
                                              storage::SyncStatus::upload_pending, 10, std::nullopt)
                    .has_value());
    ASSERT_TRUE(store->insert_live_recording(live, "srv-1").has_value());
  }
  const auto chunks = store_.dir.path() / "chunks";
  std::filesystem::create_directories(chunks);
  ChunkedCompletionContext completion{
      store_.events.sink(), store_.state,     key, live, chunks, ChunkSource::ble(manager),
      "2025-01-31",         "20250131_142500"};
  auto callback = make_chunked_completion_callback(std::move(completion));
  const auto waited = rt_.block_on([&]() -> awaitable<runtime::Duration> {
    const auto start = runtime::now();
    co_await callback(engine::TaskOutcome::succeeded("t", "srv-1"));
    co_return runtime::now() - start;
  });
  EXPECT_GE(waited, 30s);
  EXPECT_LT(waited, 31s);
  auto store = store_.state->storage.lock_blocking();
  const auto row = store->get_record(key);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->status, "device_delete_failed");
  EXPECT_EQ((*row)->error_reason, "CHUNKED_DELETE_SESSION_TIMEOUT");
  EXPECT_EQ((*row)->session_id, "srv-1");
  const auto live_row = store->get_record(live);
  ASSERT_TRUE(live_row.has_value());
  EXPECT_FALSE(live_row->has_value());
  store.unlock();
  EXPECT_EQ(store_.events.named(kInterruptedSessionClearedEvent).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(chunks));
  EXPECT_EQ(emulator_->state().sessions.size(), 1u) << "still on the recorder";
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
