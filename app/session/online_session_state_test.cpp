// The session record's reset and its status snapshot.

#include "app/session/online_session_state.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;

TEST(OnlineSessionStateTest, ResetReturnsEveryFieldToItsStartValue) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto [tx, rx] = runtime::mpsc::channel<UploadChunk>(kUploadQueueCapacity);
  OnlineSessionState state;
  state.last_frame_ts = 5;
  state.pre_buffer = "pre";
  state.chunk_buffer = "chunk";
  state.chunk_duration_ms = 1;
  state.max_chunk_bytes = 1;
  state.chunk_buffer_ms = 9;
  state.session_id = "s";
  state.recording_id = "r";
  state.base_url = "https://x";
  state.token = "t";
  state.parked_chunks.push_back(UploadChunk{"x", 3, 1});
  state.token_requested = true;
  state.last_error = "e";
  state.device_filename = "f";
  state.user_id = "u";
  state.started_at = runtime::now();
  state.bytes_uploaded = 1;
  state.chunks_uploaded = 1;
  state.next_chunk_index = 7;
  state.pre_buffer_ms = 3;
  state.chunk_tx = std::move(tx);
  state.paused = state.is_active = state.is_stopping = true;

  state.reset();

  // The upload queue closed with its last sender.
  EXPECT_TRUE(rx.try_recv().error().is(runtime::ChannelError::Kind::closed));
  EXPECT_EQ(state.chunk_duration_ms, 30000u);
  EXPECT_EQ(state.max_chunk_bytes, 1024000u);
  EXPECT_EQ(state.next_chunk_index, 1u);
  EXPECT_FALSE(state.last_frame_ts || state.session_id || state.recording_id || state.base_url ||
               state.token || state.last_error || state.device_filename || state.user_id ||
               state.started_at || state.chunk_tx || state.worker_handle || state.backup_writer ||
               state.upload_client);
  EXPECT_TRUE(state.pre_buffer.empty() && state.chunk_buffer.empty() &&
              state.parked_chunks.empty());
  EXPECT_EQ(
      state.chunk_buffer_ms + state.bytes_uploaded + state.chunks_uploaded + state.pre_buffer_ms,
      0u);
  EXPECT_FALSE(state.paused || state.is_active || state.is_stopping || state.token_requested);
  EXPECT_EQ(state.status(), OnlineSessionStatus{});
}

TEST(OnlineSessionStateTest, TheStatusIsACopyTakenUnderTheLock) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  QuorvelleOnlineSession session;
  rt.block_on([&]() -> awaitable<void> {
    auto held = co_await session.inner->lock();
    held->session_id = "s-1";
    held->recording_id = "r-1";
    held->is_active = true;
    auto snapshot = runtime::Runtime::current()->spawn(session.status());
    co_await runtime::sleep(std::chrono::seconds(1));
    // A half-configured record is never shown: the snapshot waits for the holder.
    EXPECT_FALSE(snapshot.is_finished());
    held->bytes_uploaded = 42;
    held->chunks_uploaded = 2;
    held->last_error = "upload queue full";
    held->token = "never in the status";
    held.unlock();
    auto status = co_await snapshot.join();
    EXPECT_TRUE(status.has_value());
    if (!status) co_return;
    EXPECT_EQ(*status, (OnlineSessionStatus{.session_id = "s-1",
                                            .recording_id = "r-1",
                                            .is_active = true,
                                            .is_stopping = false,
                                            .bytes_uploaded = 42,
                                            .chunks_uploaded = 2,
                                            .last_error = "upload queue full"}));
    EXPECT_EQ(to_json(*status).dump(),
              R"({"sessionId":"s-1","recordingId":"r-1","isActive":true,"isStopping":false,)"
              R"("bytesUploaded":42,"chunksUploaded":2,"lastError":"upload queue full"})");
  });
}

}  // namespace
}  // namespace tavio::app
