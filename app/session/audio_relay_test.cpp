// The audio relay fed with frames through the stream processor's broadcast, on virtual time:
// pre-buffer, chunk cutting by the frames' timestamps, level events, lag, a full upload queue,
// the pause, and the backup writer that receives every block.

#include "app/session/audio_relay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/session/session_test_support.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;
using tavio::quorvelle::AudioFrame;
using testing_support::RecordedEvents;

constexpr std::int64_t kT0 = 1'800'000'000'000;

AudioFrame frame(std::size_t bytes, std::int64_t ts, std::uint8_t value = 200) {
  return AudioFrame{tavio::quorvelle::AudioBytes(bytes, value), ts};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AudioRelayTest : public ::testing::Test {
 protected:
  AudioRelayTest() {
    auto [tx, rx] = runtime::broadcast::channel<AudioFrame>(tavio::quorvelle::kAudioFrameCapacity);
    frames_.emplace(std::move(tx));
    relay_ = rt_.spawn(run_audio_relay(events_.sink(), std::move(rx), session_));
  }

  // Sends the frames with `gap` of virtual time after each, so the relay takes them one by one.
  awaitable<void> feed(std::vector<AudioFrame> frames,
                       runtime::Duration gap = std::chrono::milliseconds(1)) {
    for (auto& f : frames) {
      (void)frames_->send(std::move(f));
      co_await runtime::sleep(gap);
    }
  }

  // An active session whose upload queue the test reads.
  awaitable<runtime::mpsc::Receiver<UploadChunk>> activate(std::optional<std::int64_t> last_ts) {
    auto [tx, rx] = runtime::mpsc::channel<UploadChunk>(kUploadQueueCapacity);
    auto state = co_await session_.inner->lock();
    state->is_active = true;
    state->chunk_tx = std::move(tx);
    if (last_ts) state->last_frame_ts = static_cast<std::uint64_t>(*last_ts);
    co_return std::move(rx);
  }

  testing::LogCapture logs_{"debug"};
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  QuorvelleOnlineSession session_;
  RecordedEvents events_;
  std::optional<runtime::broadcast::Sender<AudioFrame>> frames_;
  runtime::JoinHandle<void> relay_;
};

TEST_F(AudioRelayTest, IdleAudioWaitsInThePreBufferUpToItsCap) {
  rt_.block_on([&]() -> awaitable<void> {
    // No earlier frame, a later one, an equal timestamp: 3200 B by byte rate, 40 ms, 31 B by rate.
    {
      std::vector<AudioFrame> batch{frame(3200, kT0), frame(100, kT0 + 40), frame(31, kT0 + 40)};
      co_await feed(std::move(batch));
    }
    {
      auto state = co_await session_.inner->lock();
      EXPECT_EQ(state->pre_buffer.size(), 3331u);
      EXPECT_EQ(state->pre_buffer_ms, 100u + 40 + 0);
      EXPECT_EQ(state->last_frame_ts, static_cast<std::uint64_t>(kT0 + 40));
      EXPECT_TRUE(state->chunk_buffer.empty());
      state->pre_buffer.assign(10'485'000, 'x');
    }
    {
      std::vector<AudioFrame> batch{frame(1000, kT0 + 100), frame(760, kT0 + 200)};
      co_await feed(std::move(batch));
    }
    auto state = co_await session_.inner->lock();
    EXPECT_EQ(state->pre_buffer.size(), 10'485'760u);
  });
  EXPECT_TRUE(logs_.contains(
      "online_session: pre-configure buffer cap reached (10485000 bytes), dropping frame"));
  EXPECT_TRUE(logs_.contains("online_session: first audio frame received (3200 bytes, ts="));
}

TEST_F(AudioRelayTest, ChunksAreCutBySizeOrByDuration) {
  struct Case {
    const char* name;
    std::size_t frame_bytes;
    std::int64_t gap_ms;
    std::size_t cut_at;  // the frame that cuts the chunk
  };
  const std::vector<Case> cases{{"size", 20'000, 500, 52}, {"duration", 1'000, 100, 300}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    rt_.block_on([&]() -> awaitable<void> {
      {
        auto state = co_await session_.inner->lock();
        state->reset();
      }
      auto rx = co_await activate(kT0 - k.gap_ms);
      std::vector<AudioFrame> before;
      for (std::size_t i = 0; i + 1 < k.cut_at; ++i)
        before.push_back(frame(k.frame_bytes, kT0 + static_cast<std::int64_t>(i) * k.gap_ms));
      co_await feed(std::move(before));
      EXPECT_TRUE(rx.try_recv().error().is(runtime::ChannelError::Kind::empty));
      {
        std::vector<AudioFrame> batch{
            frame(k.frame_bytes, kT0 + static_cast<std::int64_t>(k.cut_at - 1) * k.gap_ms)};
        co_await feed(std::move(batch));
      }
      auto cut = rx.try_recv();
      EXPECT_TRUE(cut.has_value());
      if (!cut) co_return;
      EXPECT_EQ(cut->index, 1u);
      EXPECT_EQ(cut->data.size(), k.frame_bytes * k.cut_at);
      EXPECT_EQ(cut->duration_ms, static_cast<std::uint64_t>(k.gap_ms) * k.cut_at);
      auto state = co_await session_.inner->lock();
      EXPECT_EQ(state->next_chunk_index, 2u);
      EXPECT_TRUE(state->chunk_buffer.empty());
      EXPECT_EQ(state->chunk_buffer_ms, 0u);
    });
  }
  EXPECT_TRUE(logs_.contains("online_session: chunk 1 dispatched (1040000 bytes, 26s)"));
  EXPECT_TRUE(logs_.contains("online_session: chunk 1 dispatched (300000 bytes, 30s)"));
}

TEST_F(AudioRelayTest, LevelEventsAreLimitedToOneIn50Ms) {
  rt_.block_on([&]() -> awaitable<void> {
    std::vector<AudioFrame> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(frame(64, kT0 + i * 10, i == 0 ? 255 : 128));
    co_await feed(std::move(frames), std::chrono::milliseconds(10));
  });
  auto levels = events_.named(kAudioRmsEvent);
  ASSERT_EQ(levels.size(), 4u);  // at 0, 50, 100 and 150 ms
  EXPECT_NEAR(levels[0].second["rms"].get<float>(), 127.0f / 128.0f, 1e-6);
  EXPECT_EQ(levels[1].second["rms"].get<float>(), 0.0f);
}

TEST_F(AudioRelayTest, ALaggingRelayCountsWhatItLostAndGoesOn) {
  rt_.block_on([&]() -> awaitable<void> {
    // Sent without yielding: the relay cannot keep up with more than the broadcast holds.
    for (int i = 0; i < 130; ++i) (void)frames_->send(frame(10, kT0 + i));
    {
      std::vector<AudioFrame> batch{frame(10, kT0 + 500)};
      co_await feed(std::move(batch));
    }
    // 131 frames against a broadcast of 128: the oldest 3 are gone, the rest arrive.
    auto state = co_await session_.inner->lock();
    EXPECT_EQ(state->pre_buffer.size(), 128u * 10);
    EXPECT_EQ(state->last_frame_ts, static_cast<std::uint64_t>(kT0 + 500));
  });
  EXPECT_TRUE(logs_.contains("online_session: raw audio tap lagged, dropped 3 messages"));
}

TEST_F(AudioRelayTest, AFullUploadQueueDropsTheChunkAndReusesItsIndex) {
  rt_.block_on([&]() -> awaitable<void> {
    auto rx = co_await activate(kT0 - 30'000);
    {
      auto state = co_await session_.inner->lock();
      for (std::size_t i = 0; i < kUploadQueueCapacity; ++i)
        EXPECT_TRUE(state->chunk_tx->try_send(UploadChunk{"x", 100 + i, 1}));
    }
    {
      std::vector<AudioFrame> batch{frame(10, kT0)};
      co_await feed(std::move(batch));
    }  // 30 s at once: cut, and refused
    {
      auto state = co_await session_.inner->lock();
      EXPECT_EQ(state->last_error, "upload queue full");
      EXPECT_EQ(state->next_chunk_index, 1u);
      EXPECT_TRUE(state->chunk_buffer.empty());
    }
    (void)rx.try_recv();
    {
      std::vector<AudioFrame> batch{frame(10, kT0 + 30'000)};
      co_await feed(std::move(batch));
    }
    std::optional<UploadChunk> last;
    while (auto next = rx.try_recv()) last = std::move(*next);
    EXPECT_TRUE(last.has_value());
    if (last) {
      EXPECT_EQ(last->index, 1u);
      EXPECT_EQ(last->data.size(), 10u);
    }
  });
  EXPECT_TRUE(logs_.contains("online_session: upload queue full, dropping chunk 1"));
}

TEST_F(AudioRelayTest, WhilePausedNothingIsCutButTheBackupGetsEveryFrame) {
  testing::TempDir dir;
  std::string expected_backup;
  std::filesystem::path backup_path;
  rt_.block_on([&]() -> awaitable<void> {
    auto rx = co_await activate(kT0 - 1000);
    auto writer = co_await BackupWriter::open(dir.path() / "audio" / "s-1");
    EXPECT_TRUE(writer.has_value());
    if (!writer) co_return;
    backup_path = writer->path();
    {
      auto state = co_await session_.inner->lock();
      state->backup_writer = std::move(*writer);
      state->paused = true;
    }
    std::vector<AudioFrame> frames;
    for (int i = 0; i < 40; ++i) {
      frames.push_back(frame(30'000, kT0 + i * 1000, static_cast<std::uint8_t>(i)));
      expected_backup += std::string(30'000, static_cast<char>(i));
    }
    frames.push_back(frame(0, kT0 + 40'000));  // empty: neither backup nor chunk
    co_await feed(std::move(frames));
    EXPECT_TRUE(rx.try_recv().error().is(runtime::ChannelError::Kind::empty));
    {
      auto state = co_await session_.inner->lock();
      EXPECT_EQ(state->chunk_buffer.size(), 40u * 30'000);
      EXPECT_EQ(state->chunk_buffer_ms, 40'000u);
      state->paused = false;
    }
    {
      std::vector<AudioFrame> batch{frame(5, kT0 + 41'000, 7)};
      co_await feed(std::move(batch));
    }
    expected_backup += std::string(5, '\x07');
    auto cut = rx.try_recv();
    EXPECT_TRUE(cut.has_value());
    if (cut) {
      EXPECT_EQ(cut->data.size(), 40u * 30'000 + 5);
    }
    std::optional<BackupWriter> closing;
    {
      auto state = co_await session_.inner->lock();
      closing = std::move(state->backup_writer);
      state->backup_writer.reset();
    }
    auto closed = co_await std::move(*closing).close();
    EXPECT_TRUE(closed.has_value());
  });
  EXPECT_EQ(backup_path.parent_path(), dir.path() / "audio" / "s-1");
  EXPECT_TRUE(backup_path.filename().string().starts_with("recording-"));
  EXPECT_EQ(read_file(backup_path), expected_backup);
}

TEST_F(AudioRelayTest, TheRelayEndsWhenTheBroadcastCloses) {
  frames_.reset();
  auto ended = rt_.block_on([&]() -> awaitable<bool> {
    auto joined = co_await relay_.join();
    co_return joined.has_value();
  });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(logs_.contains("online_session: raw audio channel closed"));
}

TEST(BackupWriterTest, ABackupOfTheSameSecondIsAppendedTo) {
  testing::TempDir dir;
  runtime::Runtime rt{runtime::Runtime::Options{
      .virtual_time = true,
      .wall_start = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))}};
  rt.block_on([&]() -> awaitable<void> {
    const std::vector<std::string> blocks{"first,", "second"};
    for (const auto& block : blocks) {
      auto writer = co_await BackupWriter::open(dir.path());
      EXPECT_TRUE(writer.has_value());
      if (!writer) co_return;
      writer->send_copy(block);
      auto closed = co_await std::move(*writer).close();
      EXPECT_TRUE(closed.has_value());
    }
  });
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(
      files[0].filename(),
      backup_file_name(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))));
  EXPECT_EQ(read_file(files[0]), "first,second");
}

TEST(BackupWriterTest, AWriteFailureEndsTheTaskAndCloseReturnsIt) {
  testing::TempDir dir;
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // The backup's name leads to a device that refuses every write.
  std::filesystem::create_symlink("/dev/full", dir.path() / backup_file_name(at));
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true, .wall_start = at}};
  auto closed = rt.block_on([&]() -> awaitable<std::expected<void, OnlineSessionError>> {
    auto writer = co_await BackupWriter::open(dir.path());
    EXPECT_TRUE(writer.has_value());
    if (!writer) co_return std::expected<void, OnlineSessionError>{};
    writer->send_copy(std::string(20'000, 'x'));  // more than the buffer: written at once
    co_await runtime::sleep(std::chrono::milliseconds(10));
    EXPECT_EQ(writer->lost_copies(), 0u);
    writer->send_copy("later");  // the task has ended: dropped, and counted as lost
    EXPECT_EQ(writer->lost_copies(), 1u);
    co_return co_await std::move(*writer).close();
  });
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind(), OnlineSessionError::Kind::internal);
  EXPECT_TRUE(closed.error().text().starts_with("backup write failed: ")) << closed.error().text();
}

// Blocks handed over faster than the writer takes them: what the queue has no room for is lost,
// counted, and warned once per burst with its number; the rest reaches the file in order.
TEST(BackupWriterTest, AFullQueueLosesBlocksAndSaysSoOncePerBurst) {
  testing::LogCapture logs;
  testing::TempDir dir;
  // One worker: the writer cannot take a block while the test hands them over.
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  std::string expected;
  rt.block_on([&]() -> awaitable<void> {
    auto writer = co_await BackupWriter::open(dir.path());
    EXPECT_TRUE(writer.has_value());
    if (!writer) co_return;
    for (std::size_t i = 0; i < kBackupQueueCapacity + 10; ++i) {
      const std::string block = "<" + std::to_string(i) + ">";
      if (i < kBackupQueueCapacity) expected += block;
      writer->send_copy(block);
    }
    EXPECT_EQ(writer->lost_copies(), 10u);
    EXPECT_FALSE(logs.contains("backup queue full")) << "nothing is said while the burst goes on";
    co_await runtime::sleep(std::chrono::milliseconds(10));
    writer->send_copy("<after>");
    expected += "<after>";
    auto closed = co_await std::move(*writer).close();
    EXPECT_TRUE(closed.has_value());
  });
  EXPECT_EQ(
      logs.messages_for("app::session::online_session"),
      std::vector<std::string>{"online_session: backup queue full, dropped 10 audio block(s)"});
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]), expected);
}

TEST(BackupWriterTest, AFolderThatCannotBeMadeIsAnInternalError) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto opened = rt.block_on([&]() -> awaitable<std::expected<BackupWriter, OnlineSessionError>> {
    co_return co_await BackupWriter::open(dir.path() / "plain" / "s-1");
  });
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), OnlineSessionError::Kind::internal);
  EXPECT_TRUE(opened.error().text().starts_with("backup dir create failed: "))
      << opened.error().text();
}

}  // namespace
}  // namespace tavio::app
