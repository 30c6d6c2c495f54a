// A chunked session over the emulated recorder's Bluetooth LE link: the real chunk exchange with
// its CRC, the key decided on the first chunk, the hand-off, and D_SESS after the upload; and
// the listing probe that sends a recorder without chunked sessions down the whole-file road.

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

  // The session is gone from the recorder: a second listing finds nothing to fetch.
  const auto again = rt_.block_on([&]() -> awaitable<ChunkedPathOutcome> {
    std::vector<std::string> dirs{"2025-01-31"};
    co_return co_await run_chunked_path(std::move(dirs), ctx);
  });
  EXPECT_EQ(again.reason, "no_files");
}

}  // namespace
}  // namespace tavio::app::quorvelle::test
