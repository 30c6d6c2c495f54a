// The level visualiser on virtual time: warm-up, silence bars, re-emission after the stream
// ends, lag, and the stop flag.

#include "plugins/audio-recorder/stream/consumers/visualizer_consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

AudioChunk silent_chunk(std::size_t samples, std::uint32_t rate = 48000,
                        std::uint16_t channels = 1) {
  return {std::make_shared<const std::vector<float>>(samples, 0.0f), 0, rate, channels};
}

TEST(AudioLevelsPayload, KeysInOrder) {
  AudioLevelsPayload payload{{0, 1, 1.5f, 0, 50}, 1700000000123};
  EXPECT_EQ(to_json(payload).dump(),
            R"({"source":"mic","levels":[0.0,1.0,1.5,0.0,50.0],"ts":1700000000123})");
}

TEST(VisualizerConsumer, WarmsUpOnAFullRingThenEmitsSilenceBarsUntilStopped) {
  testing::LogCapture logs;
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  rt.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(kChunkChannelCapacity);
    std::vector<AudioLevelsPayload> seen;
    auto consumer = std::make_shared<VisualizerConsumer>(
        [&seen](const AudioLevelsPayload& p) { seen.push_back(p); }, 3);
    auto task = runtime::Runtime::current()->spawn(consumer->run(std::move(rx)));
    co_await runtime::sleep(100ms);
    EXPECT_TRUE(seen.empty());  // nothing arrived: the ring is not full

    (void)tx.send(silent_chunk(kLevelWindow));
    co_await runtime::sleep(200ms);  // three ticks with a full ring, then the ring is cleared
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(logs.contains("[VisualizerConsumer] Warmup complete, resetting ring buffer"));

    (void)tx.send(silent_chunk(kLevelWindow / 2));
    co_await runtime::sleep(100ms);
    EXPECT_TRUE(seen.empty());  // half a ring
    (void)tx.send(silent_chunk(kLevelWindow / 2));
    co_await runtime::sleep(34ms);
    EXPECT_EQ(seen.size(), 1u);
    if (seen.empty()) co_return;
    EXPECT_EQ(seen[0].levels, (std::array<float, kBandCount>{0, 1, 1, 0, 0}));
    EXPECT_GT(seen[0].ts, 0);
    EXPECT_TRUE(logs.contains("[VisualizerConsumer] First audio levels emitted"));

    // The producer goes away: the last samples are measured again on every tick.
    { auto gone = std::move(tx); }
    co_await runtime::sleep(330ms);
    EXPECT_GE(seen.size(), 10u);
    EXPECT_LE(seen.size(), 12u);

    // A second run on a running consumer returns at once.
    auto [tx2, rx2] = runtime::broadcast::channel<AudioChunk>(4);
    auto again = co_await consumer->run(std::move(rx2));
    EXPECT_TRUE(again);
    EXPECT_TRUE(logs.contains("[VisualizerConsumer] Already running"));

    EXPECT_TRUE(consumer->stop());
    auto ended = co_await task.join();
    EXPECT_TRUE(ended && *ended);
    const std::size_t total = seen.size();
    co_await runtime::sleep(200ms);
    EXPECT_EQ(seen.size(), total);
    EXPECT_TRUE(logs.contains("[VisualizerConsumer] Consumer loop ended, total frames emitted: " +
                              std::to_string(total)));
  });
}

TEST(VisualizerConsumer, LagIsLoggedAndCaptureGoesOn) {
  testing::LogCapture logs;
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  rt.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(kChunkChannelCapacity);
    int emitted = 0;
    auto consumer = std::make_shared<VisualizerConsumer>(
        [&emitted](const AudioLevelsPayload&) { ++emitted; }, 0);
    // Queued before the consumer runs: 30 chunks too many for the channel.
    for (int i = 0; i < 130; ++i) (void)tx.send(silent_chunk(8));
    auto task = runtime::Runtime::current()->spawn(consumer->run(std::move(rx)));
    co_await runtime::sleep(50ms);
    EXPECT_TRUE(logs.contains("[VisualizerConsumer] Chunk stream error: Lagged(30)"));
    (void)tx.send(silent_chunk(kLevelWindow));
    co_await runtime::sleep(50ms);
    EXPECT_GE(emitted, 1);
    consumer->stop();
    (void)co_await task.join();
  });
}

}  // namespace
}  // namespace tavio::audio_recorder
